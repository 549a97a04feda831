#include "store/BlobCache.h"

namespace blobview {

void TBlobCache::setBudget(std::size_t bytes) {
    budget_ = bytes;
    trim();
}

TBlobData TBlobCache::find(const TStoredBlob& stored, int field) {
    const auto it = index_.find({stored, field});
    if (it == index_.end())
        return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->bytes;
}

void TBlobCache::keep(const TStoredBlob& stored, int field, TBlobData bytes) {
    const Key key{stored, field};
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->size;
        entries_.erase(it->second);
        index_.erase(it);
    }
    const std::size_t size = bytes ? bytes->size() : 0;
    entries_.push_front({key, std::move(bytes), size});
    index_.emplace(key, entries_.begin());
    bytes_ += size;
    trim();
}

void TBlobCache::clear() {
    index_.clear();
    entries_.clear();
    bytes_ = 0;
}

void TBlobCache::trim() {
    while (bytes_ > budget_ && entries_.size() > 1) {
        const Entry& last = entries_.back();
        bytes_ -= last.size;
        index_.erase(last.key);
        entries_.pop_back();
    }
}

} // namespace blobview
