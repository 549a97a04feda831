#pragma once

#include "core/PictureBudget.h"
#include "store/Field.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

namespace blobview {

/// Binary large object values read again from the table, kept while their bytes fit a budget;
/// the least recently used go first. The value kept last always stays, even alone beyond the
/// budget, so what was just read is never dropped before its reader has it.
///
/// The budget is its own until one shared with the process's other holders of picture memory
/// is handed over (usePictureBudget): then what is least recently used there goes first,
/// whoever holds it. One thread only.
class TBlobCache final : public TPictureBudget::THolder {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 20;

    TBlobCache() : account_(*this, kDefaultBudget) {}
    TBlobCache(const TBlobCache&) = delete;
    TBlobCache& operator=(const TBlobCache&) = delete;

    /// The bound of the budget the values are charged to.
    std::size_t budget() const { return account_.budget().limit(); }
    void setBudget(std::size_t bytes);
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget);
    std::size_t bytesHeld() const { return bytes_; }

    std::optional<std::uint64_t> oldestUse() const override;
    bool letGoOldest() override;

    /// The bytes kept for a value left in the table, now the most recently used; null when none
    /// are kept. The bytes are shared: dropping them here never ends them for a holder.
    TBlobData find(const TStoredBlob& stored, int field);
    /// Keeps the bytes read for a value left in the table as the most recently used.
    void keep(const TStoredBlob& stored, int field, TBlobData bytes);
    void clear();

private:
    struct Key {
        TStoredBlob stored;
        int field;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return (std::hash<std::int64_t>()(k.stored.row) * 31 + k.stored.checksum) * 31 +
                   std::hash<int>()(k.field);
        }
    };
    struct Entry {
        Key key;
        TBlobData bytes;
        std::size_t size;
        std::uint64_t used;
    };
    void erase(std::list<Entry>::iterator it);

    TBudgetAccount account_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_; ///< most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

} // namespace blobview
