#include "store/PgCatalog.h"

#include "store/PgConnection.h"
#include "store/PgFieldTypes.h"

#include <string>

namespace blobview {

namespace {

// The relation named as the viewer's --table names it: one identifier on the search path.
constexpr const char* kRelation = "(SELECT c.oid FROM pg_catalog.pg_class c WHERE c.relname = $1 "
                                  "AND pg_catalog.pg_table_is_visible(c.oid) LIMIT 1)";

} // namespace

std::vector<TCatalogTable> readTables(TPQConnection& db) {
    const TPgResult result = db.execute(
        "SELECT c.relname, c.relkind IN ('v', 'm') FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
        "AND n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY n.nspname, c.relname");
    std::vector<TCatalogTable> tables;
    for (int r = 0; r < PQntuples(result.get()); ++r)
        tables.push_back(
            {PQgetvalue(result.get(), r, 0), PQgetvalue(result.get(), r, 1)[0] == 't'});
    return tables;
}

std::vector<TCatalogColumn> readColumns(TPQConnection& db, const std::string& table) {
    const TPgResult result = db.execute(
        std::string("SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), "
                    "a.atttypid, a.atttypmod FROM pg_catalog.pg_attribute a WHERE a.attrelid = ") +
            kRelation + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {table});
    std::vector<TCatalogColumn> columns;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        const Oid type = static_cast<Oid>(std::stoul(PQgetvalue(result.get(), r, 2)));
        const int modifier = std::stoi(PQgetvalue(result.get(), r, 3));
        columns.push_back({PQgetvalue(result.get(), r, 0), PQgetvalue(result.get(), r, 1),
                           pgColumnKind(type, modifier), false});
    }
    return columns;
}

std::int64_t countRows(TPQConnection& db, const std::string& table) {
    const TPgResult result = db.execute("SELECT count(*) FROM " + db.quoteIdentifier(table));
    return std::stoll(PQgetvalue(result.get(), 0, 0));
}

std::vector<TValueSample> sampleColumn(TPQConnection& db, const std::string& table,
                                       const std::string& column, std::size_t rows,
                                       std::size_t headBytes) {
    const std::string c = db.quoteIdentifier(column);
    const TPgResult types = db.execute(
        std::string("SELECT a.atttypid FROM pg_catalog.pg_attribute a WHERE a.attrelid = ") +
            kRelation + " AND a.attname = $2",
        {table, column});
    const bool bytea = PQntuples(types.get()) == 1 &&
                       std::string(PQgetvalue(types.get(), 0, 0)) == std::to_string(pgtype::kBytea);
    if (PQntuples(types.get()) == 1 &&
        std::string(PQgetvalue(types.get(), 0, 0)) == std::to_string(pgtype::kOid))
        return {};
    // Binary results: the head comes as its bytes, not as hex text.
    const TPgResult result =
        db.execute("SELECT octet_length(" + c + ")::int8, substring(" + c + " from 1 for " +
                       std::to_string(headBytes) + ") FROM " + db.quoteIdentifier(table) +
                       " LIMIT " + std::to_string(rows),
                   {}, 1);
    std::vector<TValueSample> samples;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        TValueSample sample;
        if (PQgetisnull(result.get(), r, 0)) {
            samples.push_back(sample);
            continue;
        }
        sample.storage = bytea ? TStorageClass::Blob : TStorageClass::Text;
        const TFieldValue length =
            pgBinaryValue(pgtype::kInt8, TFieldType::ftLargeint, PQgetvalue(result.get(), r, 0),
                          PQgetlength(result.get(), r, 0));
        sample.length = std::get<std::int64_t>(length);
        sample.head.assign(PQgetvalue(result.get(), r, 1),
                           static_cast<std::size_t>(PQgetlength(result.get(), r, 1)));
        samples.push_back(std::move(sample));
    }
    return samples;
}

} // namespace blobview
