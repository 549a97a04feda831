// The record set's declared-type mapping. Input: one byte choosing the storage class of the
// first row, then the declared type as SQLite reports it.
#include "core/Text.h"
#include "store/FieldTypeMapping.h"

#include <cstdlib>
#include <string>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto storage = static_cast<TStorageClass>(1 + data[0] % 5);
    const std::string declared(reinterpret_cast<const char*>(data + 1), size - 1);
    const TColumnKind kind = mapColumnType(declared, storage);

    if (kind.type == TFieldType::ftUnknown)
        std::abort(); // every column gets a kind
    // Text and byte kinds carry a length; the decimal kind its scale; the rest none.
    if (hasDeclaredSize(kind.type) ? (kind.size < 0 || kind.size > 32767)
                                   : (kind.type != TFieldType::ftBCD && kind.size != 0))
        std::abort();
    // Letter case never matters.
    const TColumnKind lower = mapColumnType(lowerAscii(declared), storage);
    if (lower.type != kind.type || lower.size != kind.size)
        std::abort();
    return 0;
}
