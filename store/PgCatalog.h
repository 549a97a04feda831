#pragma once

#include "store/Catalog.h"

namespace blobview {

class TPQConnection;

// The catalog of a database server, read from pg_catalog, as the SQLite functions of the same
// names read a file's: the tables, views and materialized views the role may read, in every
// schema but the system's. A table is named as PgRelation.h says (schema.name where the search
// path does not show it).

std::vector<TCatalogTable> readTables(TPQConnection& db);
std::vector<TCatalogColumn> readColumns(TPQConnection& db, const std::string& table);
std::int64_t countRows(TPQConnection& db, const std::string& table);
/// The first `rows` values, each as its length and its first `headBytes` bytes
/// ("substring(col from 1 for n)"), so no value travels whole; of large objects (oid columns)
/// only the head is read, each within a savepoint.
std::vector<TValueSample> sampleColumn(TPQConnection& db, const std::string& table,
                                       const std::string& column, std::size_t rows,
                                       std::size_t headBytes);

} // namespace blobview
