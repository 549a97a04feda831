// Picture bytes read again from the table in the layouts people have: whatever the table looks
// like, every record reads exactly the bytes the query gave it, also after the values kept for
// further reads were dropped; and bytes that change under the reader are an error, never
// another picture.

#include "StoreRig.h"
#include "core/Errors.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>

using namespace blobview;
using storetest::StoreRig;

namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::optional<fixtures::Bytes>>; // per record; nullopt: NULL

/// Rows numbered 1..25 (past two packets), of sizes that put some values on overflow pages.
const char* const kRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) ";

/// The values of `columns` as the query gives them, read through a connection of its own.
std::vector<Values> fetched(const fs::path& db, const std::string& query,
                            const std::vector<std::string>& columns) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, query.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::vector<Values> values(columns.size());
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            int column = 0;
            while (column < sqlite3_column_count(statement) &&
                   sqlite3_column_name(statement, column) != columns[c])
                ++column;
            if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                values[c].push_back(std::nullopt);
                continue;
            }
            const auto* data =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            values[c].push_back(
                fixtures::Bytes(data, data + sqlite3_column_bytes(statement, column)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return values;
}

std::optional<fixtures::Bytes> current(TSQLQuery& q, const std::string& column) {
    auto stream = q.createBlobStream(q.fieldByName(column));
    if (!stream)
        return std::nullopt;
    const auto rest = stream->remaining();
    return fixtures::Bytes(rest.begin(), rest.end());
}

/// Files of random bytes in `folder`, then `sqlite-utils insert-files` writes them into `db`.
void insertFiles(const fs::path& db, const fs::path& folder) {
    std::mt19937 random(7);
    fs::create_directory(folder);
    for (int n = 1; n <= 25; ++n) {
        fixtures::Bytes bytes(std::size_t(n % 4 == 0 ? 9000 + n : 40 + n));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.jpg", n);
        fixtures::writeFile(folder / name, bytes);
    }
    const std::string command = "cd '" + folder.string() + "' && sqlite-utils insert-files '" +
                                db.string() + "' files *.jpg";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Layout {
    const char* name;
    std::function<void(const fs::path& db, const fs::path& dir)> make;
    std::string table;
    std::vector<std::string> blobColumns; // the picture column first
    bool leaves;                          // the record set leaves bytes in the table
    std::size_t kept; // bytes of values it keeps nonetheless; kAll: every value's
};

constexpr std::size_t kAll = std::size_t(-1);

std::function<void(const fs::path&, const fs::path&)> sql(std::string text) {
    return [text](const fs::path& db, const fs::path&) { fixtures::execSql(db, text); };
}

std::vector<Layout> layouts() {
    const std::string twoOfASize = std::string(kRows) +
                                   "INSERT INTO pics(img, other) SELECT randomblob(90 + i % 3 * "
                                   "3000), randomblob(90 + i % 3 * 3000) FROM n";
    return {
        // Straight reads take the place of the stored value after it: a value of the same length.
        {"VIRTUAL generated column before the picture",
         sql("CREATE TABLE pics (id INTEGER PRIMARY KEY, g BLOB GENERATED ALWAYS AS (substr(img, "
             "2)) VIRTUAL, img BLOB, other BLOB);" +
             twoOfASize),
         "pics",
         {"img", "g", "other"},
         true,
         0},
        {"the picture after a VIRTUAL generated column",
         sql("CREATE TABLE pics (id INTEGER PRIMARY KEY, name TEXT, big TEXT GENERATED ALWAYS AS "
             "(upper(name)) VIRTUAL, img BLOB);" +
             std::string(kRows) +
             "INSERT INTO pics(name, img) SELECT 'n' || i, randomblob(i * 331) FROM n"),
         "pics",
         {"img"},
         true,
         0},
        {"STORED generated column",
         sql("CREATE TABLE pics (id INTEGER PRIMARY KEY, g BLOB GENERATED ALWAYS AS (substr(img, "
             "3)) STORED, img BLOB);" +
             std::string(kRows) + "INSERT INTO pics(img) SELECT randomblob(i * 331) FROM n"),
         "pics",
         {"img", "g"},
         true,
         0},
        // Rows older than the column hold no value: the query gives the default.
        {"column added by ALTER TABLE with a DEFAULT",
         sql("CREATE TABLE pics (id INTEGER PRIMARY KEY, name TEXT);" + std::string(kRows) +
             "INSERT INTO pics(name) SELECT 'old ' || i FROM n WHERE i <= 12;"
             "ALTER TABLE pics ADD COLUMN img BLOB DEFAULT x'ffd8ffe00010';" +
             std::string(kRows) +
             "INSERT INTO pics(name, img) SELECT 'new ' || i, randomblob(i * 331) FROM n "
             "WHERE i > 12; UPDATE pics SET img = randomblob(5000) WHERE id = 3"),
         "pics",
         {"img"},
         true,
         0},
        {"TEXT primary key, as sqlite-utils insert-files writes it",
         [](const fs::path& db, const fs::path& dir) { insertFiles(db, dir / "files"); },
         "files",
         {"content"},
         true,
         0},
        // Keys that the key's own comparison cannot tell apart, and keys that name no row.
        {"TEXT primary key of another collation than its column, NULL keys",
         sql("CREATE TABLE pics (name TEXT COLLATE NOCASE, img BLOB, PRIMARY KEY(name COLLATE "
             "BINARY));"
             "INSERT INTO pics VALUES ('a', randomblob(3000)), ('A', randomblob(3000)), "
             "(NULL, randomblob(200)), (NULL, randomblob(300)), ('b', randomblob(40))"),
         "pics",
         {"img"},
         true,
         200 + 300},
        // The key's BLOB part is kept: naming its row would take more bytes than it holds.
        {"primary key of a REAL and a BLOB",
         sql("CREATE TABLE pics (k1 REAL, k2 BLOB, img BLOB, PRIMARY KEY(k1, k2));" +
             std::string(kRows) +
             "INSERT INTO pics SELECT i / 4.0, randomblob(4), randomblob(i * 331) FROM n"),
         "pics",
         {"img", "k2"},
         true,
         25 * 4},
        {"INTEGER PRIMARY KEY",
         sql(std::string(fixtures::kImageTableSql) + ";" + kRows +
             "INSERT INTO tblImageData SELECT i, 0, randomblob(i * 331) FROM n"),
         "tblImageData",
         {"ImageData"},
         true,
         0},
        {"WITHOUT ROWID",
         sql("CREATE TABLE pics (name TEXT PRIMARY KEY, img BLOB) WITHOUT ROWID;" +
             std::string(kRows) + "INSERT INTO pics SELECT 'p' || i, randomblob(i * 331) FROM n"),
         "pics",
         {"img"},
         true,
         0},
        // No key: the rowid comes from a walk beside the query, which must take the same way
        // through the table whatever indexes there are and whatever the columns are called.
        {"rowid table without a key",
         sql("CREATE TABLE pics (name TEXT, img BLOB);" + std::string(kRows) +
             "INSERT INTO pics SELECT 'p' || i, randomblob(i * 331) FROM n"),
         "pics",
         {"img"},
         true,
         0},
        {"rowid table without a key, indexes, a column named rowid",
         sql("CREATE TABLE pics (rowid TEXT, img BLOB);"
             "CREATE INDEX by_img ON pics(img); CREATE INDEX by_all ON pics(rowid, img);" +
             std::string(kRows) +
             "INSERT INTO pics SELECT 'p' || (100 - i), randomblob(i * 331) FROM n"),
         "pics",
         {"img"},
         true,
         0},
        // Keeps the bytes.
        {"a view",
         sql("CREATE TABLE t0 (id INTEGER PRIMARY KEY, img BLOB);" + std::string(kRows) +
             "INSERT INTO t0(img) SELECT randomblob(i * 331) FROM n;"
             "CREATE VIEW pics AS SELECT * FROM t0"),
         "pics",
         {"img"},
         false,
         kAll},
    };
}

void walkLayout(const Layout& layout, StoreRig& rig, const std::vector<Values>& expected);

/// Walks every record again and again with nothing kept for further reads.
void checkLayout(const Layout& layout) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pictures.db";
    layout.make(db, dir.path());
    const std::string query = "Select * from \"" + layout.table + "\"";
    const std::vector<Values> expected = fetched(db, query, layout.blobColumns);
    ASSERT_FALSE(expected.front().empty());

    StoreRig rig(db, query);
    try {
        walkLayout(layout, rig, expected);
    } catch (const Exception& e) {
        ADD_FAILURE() << e.message();
    }
}

void walkLayout(const Layout& layout, StoreRig& rig, const std::vector<Values>& expected) {
    rig.open();
    TSQLQuery& q = *rig.query;
    EXPECT_EQ(q.leavesBlobsInTable(), layout.leaves);
    q.setBlobBudget(0);
    q.last();
    ASSERT_EQ(std::size_t(q.recordCount()), expected.front().size());
    std::size_t largest = 0, total = 0;
    for (const auto& value : expected.front())
        if (value) {
            largest = std::max(largest, value->size());
            total += value->size();
        }
    // Forward, backward, forward again, and forward after the query ran again: each pass reads
    // every value again.
    for (int pass = 0; pass < 4; ++pass) {
        const bool forward = pass != 1;
        if (pass == 3) {
            q.refresh();
            q.last();
            ASSERT_EQ(std::size_t(q.recordCount()), expected.front().size());
        }
        forward ? q.first() : q.last();
        for (int n = 0; n < q.recordCount(); ++n) {
            const int recNo = forward ? n + 1 : q.recordCount() - n;
            ASSERT_EQ(q.recNo(), recNo);
            for (std::size_t c = 0; c < layout.blobColumns.size(); ++c)
                ASSERT_EQ(current(q, layout.blobColumns[c]), expected[c][std::size_t(recNo - 1)])
                    << layout.blobColumns[c] << " of record " << recNo;
            // Beyond what is kept, only the value read last (and the short texts of
            // the other columns).
            EXPECT_LE(q.valueBytesHeld(), (layout.kept == kAll ? total : layout.kept) + largest +
                                              16 * std::size_t(q.recordCount()));
            forward ? q.next() : q.prior();
        }
    }
    EXPECT_GE(q.valueBytesHeld(), layout.kept == kAll ? total : layout.kept);
}

TEST(StoredBlobLayouts, EveryRecordReadsTheBytesTheQueryGave) {
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        checkLayout(layout);
    }
}

/// Overwrites, in the database file itself, the bytes of one value with others of the same
/// length, as a program that takes no lock could while the viewer reads.
void overwriteInFile(const fs::path& db, const fixtures::Bytes& value) {
    fixtures::Bytes file = fixtures::readFile(db);
    const auto window = value.begin() + std::ptrdiff_t(value.size() / 2);
    const auto at = std::search(file.begin(), file.end(), window, window + 64);
    ASSERT_NE(at, file.end());
    std::fstream out(db, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(at - file.begin());
    for (int i = 0; i < 64; ++i)
        out.put(static_cast<char>(~at[i]));
    ASSERT_TRUE(out.good());
}

// Inside the read transaction nobody who takes SQLite's locks can write; a program that takes
// none can. Values larger than SQLite's page cache are read again from the file, so the reader
// meets the new bytes: an error for that record, the right bytes for every other.
TEST(StoredBlobLayouts, BytesChangedUnderTheReaderAreAnErrorNeverAnotherPicture) {
    struct Case {
        const char* name;
        const char* createSql;
    } cases[] = {
        {"read straight by rowid", fixtures::kImageTableSql},
        {"read by key", "CREATE TABLE tblImageData (keyImage TEXT PRIMARY KEY, ImageType INTEGER, "
                        "ImageData BLOB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const fs::path db = dir / "pictures.db";
        fixtures::execSql(db, std::string(c.createSql) + ";" + kRows +
                                  "INSERT INTO tblImageData SELECT i, 0, randomblob(600000) "
                                  "FROM n WHERE i <= 8");
        const std::vector<Values> expected =
            fetched(db, "Select * from tblImageData", {"ImageData"});
        StoreRig rig(db);
        rig.open();
        TSQLQuery& q = *rig.query;
        ASSERT_TRUE(q.leavesBlobsInTable());
        q.setBlobBudget(0);
        q.last(); // every row fetched: the first ones are long out of SQLite's cache
        overwriteInFile(db, *expected[0][0]);
        q.first();
        try {
            rig.imageText();
            ADD_FAILURE() << "read bytes that were not fetched";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), "SQLQImageTable : Field \"ImageData\" reads other bytes from "
                                   "the table than were fetched");
        }
        for (int n = 2; n <= 8; ++n) {
            q.next();
            EXPECT_EQ(current(q, "ImageData"), expected[0][std::size_t(n - 1)]) << n;
        }
    }
}

} // namespace

// Reading again by key adds one statement of its own, read-only, naming the row by its exact
// key; every other statement stays as it is without leaving bytes in the table.
TEST(StoredBlobLayouts, ReadsByKeyAddOnlyTheirOwnSelect) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pictures.db";
    insertFiles(db, dir / "files");
    std::vector<std::string> statements[2];
    for (bool onDemand : {false, true}) {
        StoreRig rig(db, "Select * from \"files\"");
        rig.query->setReadBlobsOnDemand(onDemand);
        rig.query->setBlobBudget(0);
        rig.open();
        EXPECT_EQ(rig.query->leavesBlobsInTable(), onDemand);
        for (rig.query->last(); !rig.query->bof(); rig.query->prior())
            current(*rig.query, "content");
        rig.destroy();
        statements[onDemand] = rig.trace.statements();
    }
    const std::string select =
        "SELECT \"content\" FROM \"main\".\"files\" WHERE \"path\" = ?1 AND \"path\" = ?1 "
        "COLLATE BINARY";
    // Each of the 25 records is read once, going back from the last.
    EXPECT_EQ(std::count(statements[1].begin(), statements[1].end(), select), 25);
    std::erase(statements[1], select);
    EXPECT_EQ(statements[1], statements[0]);
}

// A BLOB that no table column holds is kept as the query gave it, beside values left in the
// table.
TEST(StoredBlobLayouts, ABlobOfNoColumnIsKept) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(12));
    StoreRig rig(db, "Select keyImage, x'0102' as Extra, ImageData from tblImageData");
    rig.open();
    TSQLQuery& q = *rig.query;
    ASSERT_TRUE(q.leavesBlobsInTable());
    q.setBlobBudget(0);
    for (int n = 1; n <= 12; ++n, q.next()) {
        EXPECT_EQ(current(q, "Extra"), fixtures::Bytes({1, 2}));
        EXPECT_EQ(rig.imageText(), "row " + std::to_string(n));
    }
}
