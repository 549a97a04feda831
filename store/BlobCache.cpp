#include "store/BlobCache.h"

#include <iterator>

namespace blobview {

void TBlobCache::setBudget(std::size_t bytes) {
    account_.budget().setLimit(bytes);
    account_.budget().makeRoom();
}

void TBlobCache::usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
    account_.use(std::move(budget));
    account_.budget().makeRoom();
}

TBlobData TBlobCache::find(const TStoredBlob& stored, int field) {
    const auto it = index_.find({stored, field});
    if (it == index_.end())
        return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    it->second->used = account_.budget().nextUse();
    return it->second->bytes;
}

void TBlobCache::keep(const TStoredBlob& stored, int field, TBlobData bytes) {
    const Key key{stored, field};
    if (const auto it = index_.find(key); it != index_.end())
        erase(it->second);
    const std::size_t size = bytes ? bytes->size() : 0;
    // Room is made before the value is added, so it is never the one let go; if there is no
    // room even so, it stays alone beyond the budget until the next value comes.
    account_.budget().makeRoom(size);
    account_.charge(size);
    entries_.push_front({key, std::move(bytes), size, account_.budget().nextUse()});
    index_.emplace(key, entries_.begin());
    bytes_ += size;
}

void TBlobCache::clear() {
    index_.clear();
    entries_.clear();
    account_.release(bytes_);
    bytes_ = 0;
}

std::optional<std::uint64_t> TBlobCache::oldestUse() const {
    if (entries_.empty())
        return std::nullopt;
    return entries_.back().used;
}

bool TBlobCache::letGoOldest() {
    if (entries_.empty())
        return false;
    erase(std::prev(entries_.end()));
    return true;
}

void TBlobCache::erase(std::list<Entry>::iterator it) {
    bytes_ -= it->size;
    account_.release(it->size);
    index_.erase(it->key);
    entries_.erase(it);
}

} // namespace blobview
