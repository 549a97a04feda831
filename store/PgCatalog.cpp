/*
 * Lists the relations and columns of a PostgreSQL database, counts rows and takes small samples of
 * column values. A table name from readTables can be handed to the other functions, which look it
 * up as a bound parameter through kRelationOid or put it in the statement through quotedRelation.
 * sampleColumn first asks for the column's type: oid columns go to sampleLargeObjects, which opens
 * the objects one by one, and the rest are read with a single binary SELECT.
 */
#include "store/PgCatalog.h"

#include "core/Errors.h"
#include "store/PgConnection.h"
#include "store/PgFieldTypes.h"
#include "store/PgLargeObject.h"
#include "store/PgRelation.h"

#include <string>

namespace blobview {

namespace {

/// The first `rows` large objects of an oid column, each as its length and its first
/// `headBytes` bytes. An object the role may not read, or that is not there, counts as
/// unrecognised bytes and the transaction goes on.
std::vector<TValueSample> sampleLargeObjects(TPQConnection& db, const std::string& relation,
                                             const std::string& column, std::size_t rows,
                                             std::size_t headBytes) {
    // There is no ORDER BY, so the rows are whichever the server returns first.
    const TPgResult result = db.execute("SELECT " + column + "::pg_catalog.text FROM " + relation +
                                        " LIMIT " + std::to_string(rows));
    std::vector<TValueSample> samples;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        TValueSample sample;
        if (!PQgetisnull(result.get(), r, 0)) {
            sample.storage = TStorageClass::Blob;
            const Oid object = static_cast<Oid>(std::stoul(PQgetvalue(result.get(), r, 0)));
            try {
                // guarded sets a savepoint around the read, because a refused large-object call
                // aborts the transaction and the remaining objects could not be read.
                if (largeObjectExists(db, object))
                    db.guarded([&] {
                        const TPgLargeObject lo(db, object);
                        sample.head = lo.head(headBytes);
                        sample.length = lo.size();
                    });
            } catch (const EDatabaseError&) {
                // With the connection gone no further object can be read, so the error ends the
                // whole sample; any other database error costs just this one object.
                if (db.lost())
                    throw;
                sample.length = 1; // bytes that cannot be told
                // The head may already be filled when the call for the size fails.
                sample.head.clear();
            }
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

} // namespace

std::vector<TCatalogTable> readTables(TPQConnection& db) {
    // Every relation the role may read, named as --table takes it: by its name where the search
    // path finds it, else as schema.name. One it may not read would stop the survey's first
    // statement on it, and the viewer could not open it either.
    const TPgResult result = db.execute(
        "SELECT CASE WHEN pg_catalog.pg_table_is_visible(c.oid) THEN c.relname "
        "ELSE n.nspname || '.' || c.relname END, c.relkind IN ('v', 'm') "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
        "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
        "AND n.nspname !~ '^pg_(toast|temp_)' "
        "AND pg_catalog.has_schema_privilege(n.oid, 'USAGE') "
        "AND pg_catalog.has_table_privilege(c.oid, 'SELECT') "
        "ORDER BY NOT pg_catalog.pg_table_is_visible(c.oid), n.nspname, c.relname");
    std::vector<TCatalogTable> tables;
    // The server sends a boolean as t or f in text form: t for views and materialized views, f for
    // the other kinds.
    for (int r = 0; r < PQntuples(result.get()); ++r)
        tables.push_back(
            {PQgetvalue(result.get(), r, 0), PQgetvalue(result.get(), r, 1)[0] == 't'});
    return tables;
}

std::vector<TCatalogColumn> readColumns(TPQConnection& db, const std::string& table) {
    // System columns have an attnum below 1, and a dropped column keeps its row in pg_attribute,
    // so both are filtered out.
    const TPgResult result = db.execute(
        std::string("SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), "
                    "a.atttypid, a.atttypmod FROM pg_catalog.pg_attribute a WHERE a.attrelid = ") +
            kRelationOid + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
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
    const TPgResult result = db.execute("SELECT count(*) FROM " + quotedRelation(db, table));
    // count(*) without GROUP BY gives exactly one row, so row 0 is there to read.
    return std::stoll(PQgetvalue(result.get(), 0, 0));
}

std::vector<TValueSample> sampleColumn(TPQConnection& db, const std::string& table,
                                       const std::string& column, std::size_t rows,
                                       std::size_t headBytes) {
    const std::string c = db.quoteIdentifier(column);
    // The name is compared as a parameter in its plain form, while the quoted form in c is for
    // statement text.
    const TPgResult types = db.execute(
        std::string("SELECT a.atttypid FROM pg_catalog.pg_attribute a WHERE a.attrelid = ") +
            kRelationOid + " AND a.attname = $2",
        {table, column});
    const bool bytea = PQntuples(types.get()) == 1 &&
                       std::string(PQgetvalue(types.get(), 0, 0)) == std::to_string(pgtype::kBytea);
    const std::string relation = quotedRelation(db, table);
    if (PQntuples(types.get()) == 1 &&
        std::string(PQgetvalue(types.get(), 0, 0)) == std::to_string(pgtype::kOid))
        return sampleLargeObjects(db, relation, c, rows, headBytes);
    // Binary results: the head comes as its bytes, not as hex text.
    const TPgResult result = db.execute("SELECT octet_length(" + c + ")::int8, substring(" + c +
                                            " from 1 for " + std::to_string(headBytes) + ") FROM " +
                                            relation + " LIMIT " + std::to_string(rows),
                                        {}, 1);
    std::vector<TValueSample> samples;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        TValueSample sample;
        if (PQgetisnull(result.get(), r, 0)) {
            // A NULL keeps its place in the samples with the default fields, so there is one
            // sample per row.
            samples.push_back(sample);
            continue;
        }
        sample.storage = bytea ? TStorageClass::Blob : TStorageClass::Text;
        // In a binary result the int8 is eight bytes in network order, which pgBinaryValue
        // decodes. The cast in the SELECT fixes that width, as octet_length itself gives a
        // four-byte integer.
        const TFieldValue length =
            pgBinaryValue(pgtype::kInt8, TFieldType::ftLargeint, PQgetvalue(result.get(), r, 0),
                          PQgetlength(result.get(), r, 0));
        sample.length = std::get<std::int64_t>(length);
        // Assigned with its length, since the bytes may contain zeros.
        sample.head.assign(PQgetvalue(result.get(), r, 1),
                           static_cast<std::size_t>(PQgetlength(result.get(), r, 1)));
        samples.push_back(std::move(sample));
    }
    return samples;
}

} // namespace blobview
