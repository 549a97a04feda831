/*
 * Keeps decoded thumbnails in a list ordered by last use, with a map from source id to list
 * position, so lookup and reordering need no search. Each entry's bytes are charged to a budget
 * account before the entry is added and released as it is erased. The budget reaches back through
 * oldestUse and letGoOldest, which pass over whatever the last trim pinned.
 */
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
    // Splicing moves the node without copying it, so the iterator held in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, it);
    it->used = account_.budget().nextUse();
    return &it->thumbnail;
}

void TThumbnailCache::keep(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail) {
    if (!source.alive())
        return;
    if (const auto found = index_.find(source.id); found != index_.end())
        erase(found->second);
    const std::size_t bytes = thumbnailBytes(thumbnail);
    account_.charge(bytes);
    add(source, cell, std::move(thumbnail), bytes);
}

bool TThumbnailCache::keepIfRoom(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail) {
    if (!source.alive())
        return false;
    // The old entry goes before room is sought, so its bytes count as free; when false is
    // returned, the id has no entry at all.
    if (const auto found = index_.find(source.id); found != index_.end())
        erase(found->second);
    const std::size_t bytes = thumbnailBytes(thumbnail);
    if (!(account_.budget().makeRoom(bytes) && account_.tryCharge(bytes))) {
        if (!pinned_ || !pinned_(source.id))
            return false;
        account_.charge(bytes); // in view: shown whatever else is kept
    }
    add(source, cell, std::move(thumbnail), bytes);
    return true;
}

// Expects `bytes` to be charged already and the id to be absent from index_: emplace would leave
// an existing position in place.
void TThumbnailCache::add(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail,
                          std::size_t bytes) {
    entries_.push_front(
        Entry{source, cell, std::move(thumbnail), bytes, account_.budget().nextUse()});
    index_.emplace(source.id, entries_.begin());
    held_ += bytes;
}

void TThumbnailCache::trim(std::function<bool(std::uint64_t)> pinned) {
    // Set before makeRoom, since oldest() consults it. Entries whose source is gone are erased
    // below even when pinned.
    pinned_ = std::move(pinned);
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto entry = it++;
        if (!entry->source.alive())
            erase(entry);
    }
    account_.budget().makeRoom();
}

// Walks from the back: with A, B, C from newest to oldest and C pinned, it returns B.
TThumbnailCache::List::const_iterator TThumbnailCache::oldest() const {
    for (auto it = entries_.end(); it != entries_.begin();) {
        --it;
        if (!pinned_ || !pinned_(it->source.id))
            return it;
    }
    return entries_.end();
}

std::optional<std::uint64_t> TThumbnailCache::oldestUse() const {
    const auto it = oldest();
    if (it == entries_.end())
        return std::nullopt;
    return it->used;
}

bool TThumbnailCache::letGoOldest() {
    const auto it = oldest();
    if (it == entries_.end())
        return false;
    erase(entries_.erase(it, it)); // the same entry, as a mutable iterator
    return true;
}

void TThumbnailCache::erase(List::iterator it) {
    held_ -= it->bytes;
    account_.release(it->bytes);
    // The id is read from the entry, so the index goes before the list node.
    index_.erase(it->source.id);
    entries_.erase(it);
}

void TThumbnailCache::clear() {
    entries_.clear();
    index_.clear();
    // held_ is the sum of all entries' bytes, so one release covers them.
    account_.release(held_);
    held_ = 0;
}

void TThumbnailCache::usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
    account_.use(std::move(budget));
    account_.budget().makeRoom();
}

} // namespace blobview
