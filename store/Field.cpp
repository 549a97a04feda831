/*
 * Answers two questions about field kinds, whether one is a binary large object kind and what its
 * name is, from the enumerator alone and without any state.
 */
#include "store/Field.h"

namespace blobview {

// ftBytes and ftVarBytes are left out although they name bytes too; TField::isBlob() rests on this
// answer, so a kind added here changes it for every such field.
bool isBlobType(TFieldType type) {
    return type == TFieldType::ftBlob || type == TFieldType::ftMemo ||
           type == TFieldType::ftWideMemo;
}

// The names are string literals: they outlive every caller and must not be freed.
const char* fieldTypeName(TFieldType type) {
    switch (type) {
    case TFieldType::ftUnknown:
        return "ftUnknown";
    case TFieldType::ftString:
        return "ftString";
    case TFieldType::ftSmallint:
        return "ftSmallint";
    case TFieldType::ftInteger:
        return "ftInteger";
    case TFieldType::ftWord:
        return "ftWord";
    case TFieldType::ftBoolean:
        return "ftBoolean";
    case TFieldType::ftFloat:
        return "ftFloat";
    case TFieldType::ftCurrency:
        return "ftCurrency";
    case TFieldType::ftBCD:
        return "ftBCD";
    case TFieldType::ftFMTBcd:
        return "ftFMTBcd";
    case TFieldType::ftDate:
        return "ftDate";
    case TFieldType::ftTime:
        return "ftTime";
    case TFieldType::ftDateTime:
        return "ftDateTime";
    case TFieldType::ftBytes:
        return "ftBytes";
    case TFieldType::ftVarBytes:
        return "ftVarBytes";
    case TFieldType::ftBlob:
        return "ftBlob";
    case TFieldType::ftMemo:
        return "ftMemo";
    case TFieldType::ftFixedChar:
        return "ftFixedChar";
    case TFieldType::ftWideString:
        return "ftWideString";
    case TFieldType::ftLargeint:
        return "ftLargeint";
    case TFieldType::ftFixedWideChar:
        return "ftFixedWideChar";
    case TFieldType::ftWideMemo:
        return "ftWideMemo";
    }
    // Reached only by a value that is none of the enumerators, such as an integer cast to the
    // type.
    return "ftUnknown";
}

} // namespace blobview
