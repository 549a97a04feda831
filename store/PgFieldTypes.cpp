/*
 * Maps the server's column types to field kinds and decodes the binary form of their values.
 * pgColumnKind picks a kind and size when a cursor is opened; pgBinaryValue later turns each cell
 * into a number, a text or a byte block. Both switch over the same type OIDs, and pgBinaryValue
 * falls back on the kind chosen earlier for types it has no decoder for, so a new type usually
 * needs a case in both.
 */
#include "store/PgFieldTypes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace blobview {

namespace {

constexpr int kDefaultStringSize = 255;

// Network byte order, first byte highest: 01 02 gives 258. At most eight bytes fit the result.
std::uint64_t bigEndian(const char* data, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

// Goes through the unsigned type of the same width so that the top bit becomes the sign: FF FE
// read as 16 bits is 65534, which turns into -2.
template <class T> T signedBigEndian(const char* data) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(bigEndian(data, sizeof(T))));
}

/// Year, month and day of a count of days from 2000-01-01 (the proleptic Gregorian calendar).
std::string dateText(std::int64_t days) {
    // Days from 1970-01-01, then the civil date (H. Hinnant's algorithm).
    std::int64_t z = days + 10957 + 719468;
    // Division in C++ rounds toward zero, so a negative day count is shifted first to land in the
    // era before, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, which puts the leap day at the end of the counted year. For
    // days = 0, z is 730425, era 4, doe 146037, yoe 399, doy 306 and mp 10, which gives d = 1, m =
    // 1 and, with the year raised for January, y = 2000.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[40];
    // Year 0 of the calculation is 1 BC, so 1 - y gives the year to print: 0 becomes 0001 BC and
    // -1 becomes 0002 BC.
    if (y <= 0)
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld BC", static_cast<long long>(1 - y),
                      static_cast<long long>(m), static_cast<long long>(d));
    else
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d));
    return text;
}

// Takes microseconds since midnight: 3723500000 gives "01:02:03.5". The fraction is left out when
// it is zero.
std::string timeText(std::int64_t micros) {
    char text[32];
    const auto seconds = micros / 1000000;
    const auto fraction = micros % 1000000;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string result = text;
    if (fraction) {
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
        result += text;
        // Stops at a digit in any case, because a fraction that is not zero has one other than
        // '0'.
        while (result.back() == '0')
            result.pop_back();
    }
    return result;
}

std::string timestampText(std::int64_t micros, bool utc) {
    // The two ends of the 64-bit range stand for the infinities and must be caught before the
    // arithmetic below treats them as moments.
    if (micros == std::numeric_limits<std::int64_t>::max())
        return "infinity";
    if (micros == std::numeric_limits<std::int64_t>::min())
        return "-infinity";
    constexpr std::int64_t day = 86400LL * 1000000;
    std::int64_t days = micros / day;
    std::int64_t rest = micros % day;
    // The remainder takes the sign of micros, so a moment before 2000 is moved to the day before:
    // -1 gives days = -1 and rest = 86399999999, printed as 1999-12-31 23:59:59.999999.
    if (rest < 0) {
        rest += day;
        --days;
    }
    std::string text = dateText(days);
    // The era mark belongs after the time, so it is cut from the date here and put back at the
    // end.
    const bool bc = text.ends_with(" BC");
    if (bc)
        text.resize(text.size() - 3);
    text += " " + timeText(rest) + (utc ? "+00" : "") + (bc ? " BC" : "");
    return text;
}

/// The server's numeric in its binary form: base-10000 digits with a weight and a sign.
double numericValue(const char* data, int length) {
    // Four 16-bit words come before the digits; without them there is nothing to decode and the
    // result is 0.
    if (length < 8)
        return 0;
    const int digits = static_cast<std::int16_t>(bigEndian(data, 2));
    const int weight = static_cast<std::int16_t>(bigEndian(data + 2, 2));
    const unsigned sign = static_cast<unsigned>(bigEndian(data + 4, 2));
    if (sign == 0xC000)
        return std::numeric_limits<double>::quiet_NaN();
    if (sign == 0xD000)
        return std::numeric_limits<double>::infinity();
    if (sign == 0xF000)
        return -std::numeric_limits<double>::infinity();
    double value = 0;
    // Each digit counts 10000 to the power of weight - i. For 12345.67 the digits are 1, 2345 and
    // 6700 with weight 1: 10000 + 2345 + 0.67. The second condition keeps the loop inside the data
    // when the digit count promises more than arrived. The sum is a double, so long numerics are
    // rounded.
    for (int i = 0; i < digits && 8 + 2 * i + 2 <= length; ++i)
        value +=
            static_cast<double>(bigEndian(data + 8 + 2 * i, 2)) * std::pow(10000.0, weight - i);
    return sign == 0x4000 ? -value : value;
}

std::string uuidText(const char* data, int length) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; ++i) {
        // Sixteen bytes become 32 hex digits and four hyphens, the 36 characters pgColumnKind
        // declares for the type.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[static_cast<unsigned char>(data[i]) >> 4];
        text += hex[static_cast<unsigned char>(data[i]) & 15];
    }
    return text;
}

// Copies the data, so the value outlives the result it was read from. A length of zero gives an
// empty block, not a null pointer.
TBlobData bytes(const char* data, int length) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
    return std::make_shared<const TBytes>(begin, begin + (length > 0 ? length : 0));
}

} // namespace

TColumnKind pgColumnKind(Oid type, int modifier) {
    // The modifier of varchar(n) and char(n) is n + 4: varchar(20) arrives as 24 and gives 20.
    // Without a declared length it is -1, and the default size applies.
    const int declared = modifier >= 4 ? modifier - 4 : kDefaultStringSize;
    switch (type) {
    case pgtype::kBool:
        return {TFieldType::ftBoolean, 0};
    case pgtype::kBytea:
    case pgtype::kOid:
        return {TFieldType::ftBlob, 0};
    case pgtype::kChar:
        return {TFieldType::ftFixedChar, 1};
    case pgtype::kName:
        return {TFieldType::ftString, 64};
    case pgtype::kInt8:
        return {TFieldType::ftLargeint, 0};
    case pgtype::kInt2:
        return {TFieldType::ftSmallint, 0};
    case pgtype::kInt4:
        return {TFieldType::ftInteger, 0};
    case pgtype::kText:
    case pgtype::kJson:
    case pgtype::kJsonb:
    case pgtype::kXml:
    case pgtype::kUnknown:
        return {TFieldType::ftMemo, 0};
    case pgtype::kFloat4:
    case pgtype::kFloat8:
        return {TFieldType::ftFloat, 0};
    case pgtype::kNumeric:
        return {TFieldType::ftFMTBcd, 0};
    case pgtype::kBpchar:
        return {TFieldType::ftFixedChar, declared};
    case pgtype::kVarchar:
        return {TFieldType::ftString, declared};
    case pgtype::kDate:
        return {TFieldType::ftDate, 0};
    case pgtype::kTime:
        return {TFieldType::ftTime, 0};
    case pgtype::kTimestamp:
    case pgtype::kTimestampTz:
        return {TFieldType::ftDateTime, 0};
    case pgtype::kUuid:
        return {TFieldType::ftString, 36};
    default:
        return {TFieldType::ftVarBytes, 0};
    }
}

TFieldValue pgBinaryValue(Oid type, TFieldType kind, const char* data, int length) {
    // A fixed-size value of another length is not decoded: the numeric and date cases then give an
    // empty value, the boolean one gives 0.
    const auto fits = [&](int size) { return length == size; };
    switch (type) {
    case pgtype::kBool:
        return std::int32_t(fits(1) && data[0] != 0);
    case pgtype::kInt2:
        return fits(2) ? TFieldValue(std::int32_t(signedBigEndian<std::int16_t>(data)))
                       : TFieldValue();
    case pgtype::kInt4:
        return fits(4) ? TFieldValue(signedBigEndian<std::int32_t>(data)) : TFieldValue();
    case pgtype::kInt8:
        return fits(8) ? TFieldValue(signedBigEndian<std::int64_t>(data)) : TFieldValue();
    case pgtype::kFloat4: {
        if (!fits(4))
            return {};
        const auto raw = static_cast<std::uint32_t>(bigEndian(data, 4));
        float value;
        // The bits are copied, not converted: raw already has the host's byte order, and a cast
        // would turn the bit pattern into a number of that size.
        std::memcpy(&value, &raw, 4);
        return double(value);
    }
    case pgtype::kFloat8: {
        if (!fits(8))
            return {};
        const std::uint64_t raw = bigEndian(data, 8);
        double value;
        std::memcpy(&value, &raw, 8);
        return value;
    }
    case pgtype::kNumeric:
        return numericValue(data, length);
    case pgtype::kDate:
        if (!fits(4))
            return {};
        // The ends of the 32-bit range are the infinite dates, as with timestamps.
        if (const auto days = signedBigEndian<std::int32_t>(data);
            days == std::numeric_limits<std::int32_t>::max())
            return std::string("infinity");
        else if (days == std::numeric_limits<std::int32_t>::min())
            return std::string("-infinity");
        else
            return dateText(days);
    case pgtype::kTime:
        return fits(8) ? TFieldValue(timeText(signedBigEndian<std::int64_t>(data))) : TFieldValue();
    case pgtype::kTimestamp:
    case pgtype::kTimestampTz:
        return fits(8) ? TFieldValue(timestampText(signedBigEndian<std::int64_t>(data),
                                                   type == pgtype::kTimestampTz))
                       : TFieldValue();
    case pgtype::kUuid:
        return fits(16) ? TFieldValue(uuidText(data, length)) : TFieldValue();
    case pgtype::kJsonb:
        // A version byte before the text.
        return length >= 1 ? bytes(data + 1, length - 1) : bytes(data, 0);
    default:
        break;
    }
    // Text shown as a memo and types without a decoder stay bytes; varchar, char and name columns
    // become strings.
    if (kind == TFieldType::ftMemo || kind == TFieldType::ftVarBytes || kind == TFieldType::ftBlob)
        return bytes(data, length);
    return std::string(data, static_cast<std::size_t>(length > 0 ? length : 0));
}

} // namespace blobview
