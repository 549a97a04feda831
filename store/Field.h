#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace blobview {

/// Field kinds of the record set's type mapping.
enum class TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftFMTBcd,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftBlob,
    ftMemo,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftFixedWideChar,
    ftWideMemo,
};

/// The binary large object kinds: ftBlob, ftMemo, ftWideMemo.
bool isBlobType(TFieldType type);

/// Name of a field kind as written in window definitions ("ftBlob"); "ftUnknown" if none.
const char* fieldTypeName(TFieldType type);

using TBytes = std::vector<std::uint8_t>;
/// Bytes of a binary large object value. Shared, never changed once made: a new value
/// replaces the old one whole.
using TBlobData = std::shared_ptr<const TBytes>;

/// A binary large object value the record set does not hold in memory: the bytes of a row the
/// user has not changed, read again from the table when they are asked for, and only when they
/// are the bytes fetched (same length, same CRC-32). Only the record list holds these; reading
/// a field's value always gives the bytes.
struct TStoredBlob {
    std::int64_t row;       ///< the rowid, or where the record set keeps the row's key
    std::uint32_t size;     ///< length of the bytes fetched
    std::uint32_t checksum; ///< their CRC-32
    /// Lent by the fetch (see TSQLQuery::setLendFetchedBlobs): `row` names the fetch, and the
    /// bytes, never checksummed, are at hand only until the next one.
    bool lent = false;
    bool operator==(const TStoredBlob&) const = default;
};

/// One value of a record: NULL (monostate), an integer, a 64-bit integer, a floating-point
/// number, a text, binary large object bytes, or binary large object bytes left in the table.
using TFieldValue = std::variant<std::monostate, std::int32_t, std::int64_t, double, std::string,
                                 TBlobData, TStoredBlob>;

/// A field description and the field made from it: name, kind, size, position in the record.
class TField {
public:
    TField(std::string name, TFieldType type, int size, int index)
        : name_(std::move(name)), type_(type), size_(size), index_(index) {}

    const std::string& fieldName() const { return name_; }
    TFieldType dataType() const { return type_; }
    int size() const { return size_; }
    int index() const { return index_; }
    bool isBlob() const { return isBlobType(type_); }
    bool isKey() const { return key_; }
    void setKey(bool key) { key_ = key; }

private:
    std::string name_;
    TFieldType type_;
    int size_;
    int index_;
    bool key_ = false;
};

} // namespace blobview
