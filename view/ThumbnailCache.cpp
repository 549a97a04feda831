#include "view/ThumbnailCache.h"

#include <iterator>

namespace blobview {

const TThumbnail* TThumbnailCache::find(std::uint64_t id, QSize cell) {
    const auto found = index_.find(id);
    if (found == index_.end())
        return nullptr;
    const List::iterator it = found->second;
    if (!it->source.alive() || it->cell != cell) {
        // The address names other bytes now, or the cells have another size.
        erase(it);
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return &it->thumbnail;
}

void TThumbnailCache::keep(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail) {
    if (!source.alive())
        return;
    if (const auto found = index_.find(source.id); found != index_.end())
        erase(found->second);
    const std::size_t bytes = thumbnailBytes(thumbnail);
    entries_.push_front(Entry{source, cell, std::move(thumbnail), bytes});
    index_.emplace(source.id, entries_.begin());
    held_ += bytes;
}

void TThumbnailCache::trim(const std::function<bool(std::uint64_t)>& pinned) {
    auto it = entries_.end();
    while (it != entries_.begin()) {
        const auto entry = std::prev(it);
        if (!entry->source.alive() || (held_ > budget_ && !pinned(entry->source.id)))
            erase(entry); // `it` stays valid: only the entry before it goes
        else
            it = entry;
    }
}

void TThumbnailCache::erase(List::iterator it) {
    held_ -= it->bytes;
    index_.erase(it->source.id);
    entries_.erase(it);
}

void TThumbnailCache::clear() {
    entries_.clear();
    index_.clear();
    held_ = 0;
}

} // namespace blobview
