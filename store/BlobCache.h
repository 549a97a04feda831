#pragma once

#include "store/Field.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace blobview {

/// Binary large object values read again from the table, kept while their bytes fit a budget;
/// the least recently used go first. The value kept last always stays, even alone beyond the
/// budget, so what was just read is never dropped before its reader has it.
class TBlobCache {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 20;

    std::size_t budget() const { return budget_; }
    void setBudget(std::size_t bytes);
    std::size_t bytesHeld() const { return bytes_; }

    /// The value kept for a row's field, now the most recently used; null when none is kept.
    const TFieldValue* find(std::int64_t rowid, int field);
    /// Keeps the bytes read for a row's field as the most recently used value.
    const TFieldValue& keep(std::int64_t rowid, int field, TBlobData bytes);
    void clear();

private:
    struct Key {
        std::int64_t rowid;
        int field;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::int64_t>()(k.rowid) * 31 + std::hash<int>()(k.field);
        }
    };
    struct Entry {
        Key key;
        TFieldValue value; ///< always bytes
        std::size_t size;
    };
    void trim();

    std::size_t budget_ = kDefaultBudget;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_; ///< most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

} // namespace blobview
