#pragma once

#include "store/Field.h"

#include <string_view>

namespace blobview {

/// SQLite's storage classes, as sqlite3_column_type reports them.
enum class TStorageClass { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

struct TColumnKind {
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;
};

/// The kinds whose size is the number in parentheses after the type (255 without one).
bool hasDeclaredSize(TFieldType type);

/// The field kind and size of a result column from its declared type: the first entry of the
/// type table that starts the upper-cased declared type; failing that, the storage class of the
/// column in the first row. Sizes come from the number in parentheses after the type.
TColumnKind mapColumnType(std::string_view declaredType, TStorageClass firstRowClass);

} // namespace blobview
