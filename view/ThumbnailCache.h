#pragma once

#include "core/PictureBudget.h"
#include "view/ThumbnailPool.h"

#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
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
/// dropped first; thumbnails the caller pins (the cells in view) always stay. The budget is its
/// own until the process's picture budget is handed over (usePictureBudget): then the least
/// recently used thing kept there goes first, a thumbnail or not. One thread only.
class TThumbnailCache final : public TPictureBudget::THolder {
public:
    TThumbnailCache() : account_(*this, std::size_t{64} << 20) {}
    TThumbnailCache(const TThumbnailCache&) = delete;
    TThumbnailCache& operator=(const TThumbnailCache&) = delete;

    /// The thumbnail made from `id` for cells of `cell`, marked used; null when none. Valid
    /// until the next call that keeps, trims or makes room in the budget.
    const TThumbnail* find(std::uint64_t id, QSize cell);
    /// Keeps `thumbnail` whether it fits or not (see keepIfRoom).
    void keep(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail);
    /// Keeps `thumbnail` where room can be made for it in the budget, or where the cells pinned
    /// at the last trim name it (it is in view); false when it was not kept.
    bool keepIfRoom(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail);
    /// Drops what exceeds the budget, least recently used first (of anything kept there), never
    /// what `pinned` names, and whatever was made from bytes that are gone. `pinned` holds until
    /// the next trim.
    void trim(std::function<bool(std::uint64_t id)> pinned);
    void clear();

    /// The bound of the budget the thumbnails are charged to.
    std::size_t budget() const { return account_.budget().limit(); }
    void setBudget(std::size_t bytes) { account_.budget().setLimit(bytes); }
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget);
    std::size_t bytesHeld() const { return held_; }
    std::size_t size() const { return entries_.size(); }

    std::optional<std::uint64_t> oldestUse() const override;
    bool letGoOldest() override;

private:
    struct Entry {
        TThumbnailSource source;
        QSize cell;
        TThumbnail thumbnail;
        std::size_t bytes = 0;
        std::uint64_t used = 0;
    };
    using List = std::list<Entry>; // most recently used first
    void erase(List::iterator it);
    void add(const TThumbnailSource& source, QSize cell, TThumbnail thumbnail, std::size_t bytes);
    /// The least recently used entry that may go; end() when none.
    List::const_iterator oldest() const;

    List entries_;
    std::unordered_map<std::uint64_t, List::iterator> index_;
    std::function<bool(std::uint64_t id)> pinned_;
    std::size_t held_ = 0;
    TBudgetAccount account_;
};

} // namespace blobview
