/*
 * Chooses a column's field kind and size from its declared type, falling back on the storage class
 * of the first row when the declaration matches no known name. The kind is settled first, because
 * it decides how the numbers in parentheses are read: as a length, as precision and scale, or not
 * at all. Nothing is kept between calls.
 */
#include "store/FieldTypeMapping.h"

#include "core/Text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace blobview {

namespace {

// The prefix must be in upper case, since it is compared with the upper-cased declaration.
struct TTypeEntry {
    std::string_view prefix;
    TFieldType type;
};

// Tried in this order: longer names that share a start with a later entry come first.
constexpr std::array<TTypeEntry, 28> kTypeTable{{
    {"INT", TFieldType::ftInteger},         {"LARGEINT", TFieldType::ftLargeint},
    {"BIGINT", TFieldType::ftLargeint},     {"SMALLINT", TFieldType::ftSmallint},
    {"TINYINT", TFieldType::ftSmallint},    {"WORD", TFieldType::ftWord},
    {"BOOLEAN", TFieldType::ftBoolean},     {"REAL", TFieldType::ftFloat},
    {"FLOAT", TFieldType::ftFloat},         {"DOUBLE", TFieldType::ftFloat},
    {"TIMESTAMP", TFieldType::ftDateTime},  {"DATETIME", TFieldType::ftDateTime},
    {"DATE", TFieldType::ftDate},           {"TIME", TFieldType::ftTime},
    {"CURRENCY", TFieldType::ftCurrency},   {"MONEY", TFieldType::ftCurrency},
    {"VARCHAR", TFieldType::ftString},      {"CHAR", TFieldType::ftFixedChar},
    {"NUMERIC", TFieldType::ftBCD},         {"DECIMAL", TFieldType::ftBCD},
    {"TEXT", TFieldType::ftMemo},           {"CLOB", TFieldType::ftMemo},
    {"BLOB", TFieldType::ftBlob},           {"NCHAR", TFieldType::ftFixedWideChar},
    {"NVARCHAR", TFieldType::ftWideString}, {"NCLOB", TFieldType::ftWideMemo},
    {"VARBINARY", TFieldType::ftVarBytes},  {"BINARY", TFieldType::ftBytes},
}};

constexpr int kDefaultStringSize = 255;
constexpr int kMaxStringSize = 32767;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

/// The `index`-th number (0 or 1) in the parentheses after the type, if it is a valid integer.
std::optional<int> numberInParentheses(std::string_view type, int index) {
    const auto open = type.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view inside = type.substr(open + 1);
    const auto close = inside.find(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    inside = inside.substr(0, close);
    for (int i = 0; i < index; ++i) {
        const auto comma = inside.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        inside = inside.substr(comma + 1);
    }
    std::string_view number = trim(inside.substr(0, inside.find(',')));
    // A valid integer may carry a sign, "+20" as well as "-20".
    if (number.size() > 1 && number.front() == '+' && number[1] != '-')
        number.remove_prefix(1);
    int value = 0;
    // from_chars takes a minus sign but no plus, hence the step above. It must also use up the
    // whole text, so "20 CHAR" is refused, as is a number too large for int.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty())
        return std::nullopt;
    return value;
}

// VARCHAR(40000) is cut to 32767, but a number that does not fit an int counts as missing and
// gives 255.
int stringSize(std::string_view type) {
    const std::optional<int> n = numberInParentheses(type, 0);
    // A negative number is no length at all: it gets the default size, like a missing one.
    // Zero is a length, if a useless one, and stays.
    if (!n || *n < 0)
        return kDefaultStringSize;
    return *n > kMaxStringSize ? kMaxStringSize : *n;
}

} // namespace

bool hasDeclaredSize(TFieldType type) {
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
        return true;
    default:
        return false;
    }
}

// The first matching prefix wins, so "INTEGER" is found by "INT" and "DOUBLE PRECISION" by
// "DOUBLE". The storage class matters only when no prefix matches.
TColumnKind mapColumnType(std::string_view declaredType, TStorageClass firstRowClass) {
    const std::string upper = upperAscii(declaredType);
    TColumnKind kind;
    for (const TTypeEntry& entry : kTypeTable) {
        // substr stops at the end of a short text, so a declaration shorter than the prefix, even
        // an empty one, simply compares unequal.
        if (std::string_view(upper).substr(0, entry.prefix.size()) == entry.prefix) {
            kind.type = entry.type;
            break;
        }
    }
    if (kind.type == TFieldType::ftUnknown) {
        switch (firstRowClass) {
        case TStorageClass::Integer:
            kind.type = TFieldType::ftLargeint;
            break;
        case TStorageClass::Float:
            kind.type = TFieldType::ftFloat;
            break;
        case TStorageClass::Blob:
            kind.type = TFieldType::ftBlob;
            break;
        case TStorageClass::Text:
        // A NULL in the first row says nothing about the column's values, so it is treated like
        // text.
        case TStorageClass::Null:
            kind.type = TFieldType::ftString;
            break;
        }
    }

    // This also covers kinds taken from the storage class: an unknown type "FOO(40)" whose first
    // row holds text becomes ftString of size 40, and one without a number gets 255.
    if (hasDeclaredSize(kind.type))
        kind.size = stringSize(upper);
    if (kind.type == TFieldType::ftBCD) {
        const int precision = numberInParentheses(upper, 0).value_or(18);
        const int scale = numberInParentheses(upper, 1).value_or(0);
        // Whole numbers of up to 18 digits fit a 64-bit integer, so plain NUMERIC (18, 0) becomes
        // ftLargeint. NUMERIC(10,2) has 8 digits before the point and 2 after, so it stays ftBCD
        // with size 2. NUMERIC(18,2) has 16 before the point, over the limit of 14, and becomes
        // ftFMTBcd. Only ftBCD records its scale as the size.
        if (precision <= 18 && scale == 0)
            kind.type = TFieldType::ftLargeint;
        else if (std::int64_t{precision} - scale > 14 || scale > 4) // no int overflow
            kind.type = TFieldType::ftFMTBcd;
        else
            kind.size = scale;
    }
    return kind;
}

} // namespace blobview
