#pragma once

#include "store/FieldTypeMapping.h"

#include <libpq-fe.h>

namespace blobview {

/// Type OIDs of the server's built-in types that the record set reads.
namespace pgtype {
inline constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21,
                     kInt4 = 23, kText = 25, kOid = 26, kJson = 114, kXml = 142, kFloat4 = 700,
                     kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
                     kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
                     kUuid = 2950, kJsonb = 3802;
}

/// The field kind and size of a result column from its type OID and type modifier, as the
/// SQLite record set takes them from declared types: bytea and oid (a large object) are
/// ftBlob, text-like types ftMemo, varchar(n) ftString of n, and so on; a type without a
/// kind of its own is ftVarBytes holding its binary form.
TColumnKind pgColumnKind(Oid type, int modifier);

/// A value of a column that is no binary large object, from its binary form.
TFieldValue pgBinaryValue(Oid type, TFieldType kind, const char* data, int length);

} // namespace blobview
