#pragma once

#include "store/FieldTypeMapping.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace blobview {

class TSQLite3Connection;

/// A column of a table or view as the record set will describe it when it selects all of it.
struct TCatalogColumn {
    std::string name;
    std::string declaredType;
    TColumnKind kind;          ///< from the declared type, else the first row's storage class
    bool firstRowBlob = false; ///< the value in the first row is a blob
};

/// A table or view of the database.
struct TCatalogTable {
    std::string name;
    bool view = false;
};

/// The leading bytes of one value, read without fetching the rest of it.
struct TValueSample {
    TStorageClass storage = TStorageClass::Null;
    std::int64_t length = 0; ///< bytes (characters of a text in a view or WITHOUT ROWID table)
    std::string head;        ///< the first bytes, as stored
};

/// The tables and views of the open database in the order the schema lists them, SQLite's own
/// tables left out.
std::vector<TCatalogTable> readTables(TSQLite3Connection& db);

/// The columns of `Select * from` the table or view, in order. Reads no value but the storage
/// classes of the first row.
std::vector<TCatalogColumn> readColumns(TSQLite3Connection& db, const std::string& table);

/// The number of rows of a table or view.
std::int64_t countRows(TSQLite3Connection& db, const std::string& table);

/// The first `rows` values of a column in the order of `Select *`, each with at most
/// `headBytes` leading bytes. In a table with row ids only those bytes are read from the file;
/// a view or a WITHOUT ROWID table has each sampled value read whole.
std::vector<TValueSample> sampleColumn(TSQLite3Connection& db, const std::string& table,
                                       const std::string& column, std::size_t rows,
                                       std::size_t headBytes);

/// The column a picture view shows when none is named: `ImageData` (any letter case) when
/// there is one; else the first of a binary large object kind whose value in the first row is
/// a blob; else the first of kind ftBlob; else the first of the other binary large object
/// kinds; else the first whose value in the first row is a blob; none when no column qualifies.
std::optional<std::string> defaultPictureColumn(const std::vector<TCatalogColumn>& columns);

} // namespace blobview
