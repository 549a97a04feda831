/*
 * Fetches BLOB values of rows a scan has not reached yet, using a second statement that walks the
 * same table in rowid order. That statement yields just each row's rowid, value type and length,
 * so the budget is checked before any bytes are loaded; the bytes then come through an incremental
 * BLOB handle. A remembered pair of row number and rowid lets a read seek near its first row
 * instead of skipping from the start. Failures shorten the result rather than throw.
 */
#include "store/RowsAhead.h"

#include "store/QueryAnalysis.h"
#include "store/sqlite3dyn.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace blobview {

using sqlite3dyn::api;

namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { api().sqlite3_finalize(statement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, Finalizer>;

struct BlobCloser {
    void operator()(sqlite3_blob* blob) const noexcept { api().sqlite3_blob_close(blob); }
};

/// The whole value, straight from the table (no statement, one copy); null when it fails.
TBlobData readValue(sqlite3* db, const TRowsAhead::TPlace& place, const std::string& column,
                    std::int64_t rowid) {
    sqlite3_blob* opened = nullptr;
    const int rc = api().sqlite3_blob_open(db, place.database.c_str(), place.table.c_str(),
                                           column.c_str(), rowid, 0, &opened);
    // Owned before the result code is looked at, so every return below closes the handle.
    std::unique_ptr<sqlite3_blob, BlobCloser> blob(opened);
    if (rc != SQLITE_OK || !blob)
        return nullptr;
    const int size = api().sqlite3_blob_bytes(blob.get());
    // A zero-length BLOB gives an empty buffer, not null, which callers take as a failed read.
    auto bytes = std::make_shared<TBytes>(static_cast<std::size_t>(std::max(size, 0)));
    if (size > 0 && api().sqlite3_blob_read(blob.get(), bytes->data(), size, 0) != SQLITE_OK)
        return nullptr;
    return bytes;
}

} // namespace

void TRowsAhead::start(TPlace place) {
    place_ = std::move(place);
    // A rowid learnt in the former table means nothing in this one.
    knownRows_ = 0;
}

void TRowsAhead::clear() noexcept {
    // An empty table name makes active() false, so read() returns nothing until the next start().
    place_ = {};
    knownRows_ = 0;
}

std::vector<TBlobData> TRowsAhead::read(sqlite3* db, const std::string& column,
                                        std::int64_t fetched, int count, std::size_t budget) {
    std::vector<TBlobData> values;
    if (!active() || column.empty() || count <= 0 || fetched < 0)
        return values;
    // The known row must not lie past the last fetched one, or the offset below would be negative.
    if (knownRows_ > fetched)
        knownRows_ = 0; // from the first row again
    const bool fromKnown = knownRows_ > 0;
    // Names from the database are written as identifiers, never as SQL. length() and typeof()
    // read no value's bytes.
    const std::string rowid = sqlIdentifier(place_.rowid, true);
    const std::string value = sqlIdentifier(column, true);
    const std::string sql = "SELECT " + rowid + ", typeof(" + value + "), length(" + value +
                            ") FROM " + sqlIdentifier(place_.database, true) + "." +
                            sqlIdentifier(place_.table, true) +
                            (fromKnown ? " WHERE " + rowid + " > ?1" : std::string()) +
                            " ORDER BY " + rowid + " LIMIT ?2 OFFSET ?3";
    sqlite3_stmt* prepared = nullptr;
    const int rc =
        api().sqlite3_prepare(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
    TStatement statement(prepared);
    if (rc != SQLITE_OK || !statement)
        return values; // no rowid (a table without one, say): nothing is read ahead
    if (fromKnown)
        api().sqlite3_bind_int64(statement.get(), 1, knownRowid_);
    api().sqlite3_bind_int64(statement.get(), 2, count);
    // With row 10 known as rowid 57 and 12 rows fetched, the query takes rowids above 57 and skips
    // 2, so row 13 comes first.
    api().sqlite3_bind_int64(statement.get(), 3, fetched - knownRows_);
    std::size_t left = budget;
    for (std::int64_t row = fetched + 1; api().sqlite3_step(statement.get()) == SQLITE_ROW; ++row) {
        const std::int64_t id = api().sqlite3_column_int64(statement.get(), 0);
        knownRows_ = row;
        knownRowid_ = id;
        const auto* type =
            reinterpret_cast<const char*>(api().sqlite3_column_text(statement.get(), 1));
        // The null holds the row's place, so value i still belongs to row fetched + 1 + i; it
        // costs no budget.
        if (!type || std::string_view(type) != "blob") {
            values.push_back(nullptr);
            continue;
        }
        const auto size = static_cast<std::size_t>(
            std::max<std::int64_t>(api().sqlite3_column_int64(statement.get(), 2), 0));
        // With a budget of 100, sizes 60 and 50 give one value: 40 is left, and smaller values
        // further on are not tried.
        if (size > left)
            break;
        TBlobData bytes = readValue(db, place_, column, id);
        // Stopping keeps null for values that are not BLOBs.
        if (!bytes)
            break;
        left -= size;
        values.push_back(std::move(bytes));
    }
    return values;
}

} // namespace blobview
