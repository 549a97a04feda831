/*
 * Answers questions about a SQLite schema and the first rows of a table by building SQL text,
 * running it through rowQuery and turning the text rows that come back into structures. Names
 * enter the SQL through quoted, while the incremental blob interface takes them as they are.
 * Sampling tries that interface first and falls back to a single query returning hex text when it
 * does not work for the table. Choosing the picture column touches no database: it works on the
 * list that readColumns builds, including the storage class found in the first row.
 */
#include "store/Catalog.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "store/QueryAnalysis.h"
#include "store/SQLite3Connection.h"
#include "store/sqlite3dyn.h"

#include <algorithm>
#include <memory>

namespace blobview {

namespace {

// Takes the words SQLite's typeof() returns; "null" and any other text end up as Null.
TStorageClass storageClassNamed(const std::string& type) {
    if (type == "integer")
        return TStorageClass::Integer;
    if (type == "real")
        return TStorageClass::Float;
    if (type == "text")
        return TStorageClass::Text;
    if (type == "blob")
        return TStorageClass::Blob;
    return TStorageClass::Null;
}

std::string quoted(const std::string& name) {
    return sqlIdentifier(name, true);
}

// Does not check its input: the caller passes only the output of SQLite's hex(), which consists of
// digits and the letters A to F.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // Two digits make one byte: "4A" gives 4 * 16 + 10 = 74. An odd last digit would be left out,
    // as the bound needs a full pair.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    return bytes;
}

struct BlobCloser {
    void operator()(sqlite3_blob* blob) const { sqlite3dyn::api().sqlite3_blob_close(blob); }
};

/// One value through incremental I/O, which reads only the pages that hold the bytes asked
/// for: its size and its first bytes. False when it cannot be opened that way.
bool readHead(TSQLite3Connection& db, const std::string& table, const std::string& column,
              std::int64_t rowid, std::size_t headBytes, TValueSample& sample) {
    const auto& api = sqlite3dyn::api();
    sqlite3_blob* opened = nullptr;
    const int rc = api.sqlite3_blob_open(db.handle(), "main", table.c_str(), column.c_str(), rowid,
                                         0, &opened);
    // The handle is owned before the result is checked, so each way out of the function closes it.
    std::unique_ptr<sqlite3_blob, BlobCloser> blob(opened);
    if (rc != SQLITE_OK || !blob)
        return false;
    sample.length = api.sqlite3_blob_bytes(opened);
    // Cut to the value's own length, because sqlite3_blob_read fails when asked to go past the
    // end: 16 bytes wanted of a 5-byte value reads 5.
    sample.head.assign(std::min<std::size_t>(headBytes, std::size_t(sample.length)), '\0');
    return api.sqlite3_blob_read(opened, sample.head.data(), int(sample.head.size()), 0) ==
           SQLITE_OK;
}

/// sampleColumn for a table with row ids: the values themselves are never loaded whole.
std::optional<std::vector<TValueSample>> sampleByRowid(TSQLite3Connection& db,
                                                       const std::string& table,
                                                       const std::string& column, std::size_t rows,
                                                       std::size_t headBytes) {
    const std::string c = quoted(column);
    TResultRows result;
    try {
        // typeof() reads the row's header only (length() would read the whole value).
        result = db.rowQuery("SELECT _rowid_, typeof(" + c + ") FROM " + quoted(table) + " LIMIT " +
                             std::to_string(rows) + ";");
    } catch (const EDatabaseError&) {
        return std::nullopt; // a view or a WITHOUT ROWID table
    }
    std::vector<TValueSample> samples;
    samples.reserve(result.size());
    for (const auto& row : result) {
        // std::stoll throws on an empty text, and without a row id no blob can be opened, so the
        // caller is sent to its query instead.
        if (row.size() != 2 || row[0].empty())
            return std::nullopt;
        TValueSample sample;
        sample.storage = storageClassNamed(row[1]);
        // Numbers and nulls keep length 0 and an empty head. One value that cannot be opened gives
        // up the whole sample, so a result never mixes values from both ways of reading.
        if ((sample.storage == TStorageClass::Blob || sample.storage == TStorageClass::Text) &&
            !readHead(db, table, column, std::stoll(row[0]), headBytes, sample))
            return std::nullopt;
        samples.push_back(std::move(sample));
    }
    return samples;
}

} // namespace

std::vector<TCatalogTable> readTables(TSQLite3Connection& db) {
    std::vector<TCatalogTable> tables;
    // An underscore matches any single character in LIKE, hence the escape; without it a table
    // named "sqliteXdata" would be left out as well.
    for (const auto& row : db.rowQuery("SELECT type, name FROM sqlite_master WHERE type IN "
                                       "('table', 'view') AND name NOT LIKE 'sqlite\\_%' "
                                       "ESCAPE '\\';"))
        if (row.size() == 2)
            tables.push_back({row[1], row[0] == "view"});
    return tables;
}

std::vector<TCatalogColumn> readColumns(TSQLite3Connection& db, const std::string& table) {
    std::vector<TCatalogColumn> columns;
    // table_info: cid, name, type, notnull, dflt_value, pk.
    for (const auto& row : db.rowQuery("PRAGMA table_info(" + quoted(table) + ");"))
        if (row.size() >= 3)
            columns.push_back({row[1], row[2], {}, false});
    // Without a column the statement below would have an empty select list, which is a syntax
    // error.
    if (columns.empty())
        return columns;
    // typeof() reads the storage class from the row's header, not the value itself.
    std::string sql = "SELECT ";
    // Columns a and b give "SELECT typeof(a), typeof(b)", with the names quoted, so result
    // position i belongs to columns[i].
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", typeof(" : "typeof(") + quoted(columns[i].name) + ")";
    sql += " FROM " + quoted(table) + " LIMIT 1;";
    const TResultRows first = db.rowQuery(sql);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // A table without rows counts as Null for each column, which leaves mapColumnType only the
        // declared type to go by.
        TStorageClass storage = first.empty() || first[0].size() <= i
                                    ? TStorageClass::Null
                                    : storageClassNamed(first[0][i]);
        columns[i].kind = mapColumnType(columns[i].declaredType, storage);
        columns[i].firstRowBlob = storage == TStorageClass::Blob;
    }
    return columns;
}

std::int64_t countRows(TSQLite3Connection& db, const std::string& table) {
    const TResultRows rows = db.rowQuery("SELECT count(*) FROM " + quoted(table) + ";");
    return rows.empty() || rows[0].empty() ? 0 : std::stoll(rows[0][0]);
}

std::vector<TValueSample> sampleColumn(TSQLite3Connection& db, const std::string& table,
                                       const std::string& column, std::size_t rows,
                                       std::size_t headBytes) {
    if (auto samples = sampleByRowid(db, table, column, rows, headBytes))
        return std::move(*samples);
    const std::string c = quoted(column);
    // The cast makes substr count bytes rather than characters, and hex keeps zero bytes intact on
    // their way through text. With headBytes at 4, at most 8 digits come back.
    const TResultRows result =
        db.rowQuery("SELECT typeof(" + c + "), length(" + c + "), hex(substr(CAST(" + c +
                    " AS BLOB), 1, " + std::to_string(headBytes) + ")) FROM " + quoted(table) +
                    " LIMIT " + std::to_string(rows) + ";");
    std::vector<TValueSample> samples;
    samples.reserve(result.size());
    for (const auto& row : result) {
        if (row.size() != 3)
            continue;
        TValueSample sample;
        sample.storage = storageClassNamed(row[0]);
        sample.length = row[1].empty() ? 0 : std::stoll(row[1]);
        sample.head = fromHex(row[2]);
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::optional<std::string> defaultPictureColumn(const std::vector<TCatalogColumn>& columns) {
    // Each call scans the whole list with one test, so a column meeting an earlier test beats one
    // that stands before it but meets only a later test.
    auto first = [&](auto matches) -> std::optional<std::string> {
        for (const TCatalogColumn& c : columns)
            if (matches(c))
                return c.name;
        return std::nullopt;
    };
    auto blobKind = [](const TCatalogColumn& c) { return isBlobType(c.kind.type); };
    // TEXT is a binary large object kind too, so a title or a note column standing before the
    // picture column must not win just by coming first: a kind that holds a blob in the first
    // row goes first, then BLOB before the text kinds.
    if (auto c = first([](const TCatalogColumn& c) { return sameText(c.name, "ImageData"); }))
        return c;
    if (auto c = first([&](const TCatalogColumn& c) { return blobKind(c) && c.firstRowBlob; }))
        return c;
    if (auto c = first([](const TCatalogColumn& c) { return c.kind.type == TFieldType::ftBlob; }))
        return c;
    if (auto c = first(blobKind))
        return c;
    return first([](const TCatalogColumn& c) { return c.firstRowBlob; });
}

} // namespace blobview
