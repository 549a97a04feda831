#pragma once

#include "view/ThumbnailPool.h"

#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

namespace blobview {

/// What a cell's thumbnail was made from: the bytes of a record left in the table (known by
/// where they are and their length and checksum) or bytes held in memory (known by their
/// address while they live). Picture bytes never change once made, so the same source always
/// gives the same thumbnail.
struct TThumbnailSource {
    std::uint64_t id = 0;
    std::weak_ptr<const void> held; ///< the bytes held in memory; empty for bytes in the table
    bool inMemory = false;
    /// Whether the source still stands for the bytes it was made from.
    bool alive() const { return !inMemory || !held.expired(); }
};

/// The thumbnails a contact sheet has decoded, within a budget of bytes, least recently used
/// dropped first; thumbnails the caller pins (the cells in view) always stay. One thread only.
class TThumbnailCache {
public:
    /// The thumbnail made from `id` for cells of `cell`, marked used; null when none.
    const TThumbnail* find(std::uint64_t id, QSize cell);
    void keep(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail);
    /// Drops what exceeds the budget, least recently used first, never what `pinned` names, and
    /// whatever was made from bytes that are gone.
    void trim(const std::function<bool(std::uint64_t id)>& pinned);
    void clear();

    std::size_t budget() const { return budget_; }
    void setBudget(std::size_t bytes) { budget_ = bytes; }
    std::size_t bytesHeld() const { return held_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        TThumbnailSource source;
        QSize cell;
        TThumbnail thumbnail;
        std::size_t bytes = 0;
    };
    using List = std::list<Entry>; // most recently used first
    void erase(List::iterator it);

    List entries_;
    std::unordered_map<std::uint64_t, List::iterator> index_;
    std::size_t budget_ = std::size_t{64} << 20;
    std::size_t held_ = 0;
};

} // namespace blobview
