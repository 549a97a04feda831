// Picture bytes left in the table: which tables and queries allow it (the row must be named for
// certain, by its rowid or its primary key), that every value reads the same either way, that the
// bytes held stay within the budget, that the same statements reach SQLite, and what a failed
// re-read raises.

#include "StoreRig.h"
#include "core/Errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace blobview;
using storetest::StoreRig;

namespace {

namespace fs = std::filesystem;

/// Keys in no particular order, one NULL picture, one of zero bytes.
std::vector<fixtures::ImageRow> mixedRows() {
    std::vector<fixtures::ImageRow> rows;
    const std::int64_t keys[] = {100, -3, 7, 12, 1, 99, 5, 64, 2, 33, 8, 4, 77};
    int n = 0;
    for (std::int64_t key : keys) {
        ++n;
        std::optional<fixtures::Bytes> data = storetest::bytes("picture " + std::to_string(n));
        if (n == 3)
            data = std::nullopt;
        if (n == 4)
            data = fixtures::Bytes{};
        rows.push_back({key, n, data});
    }
    return rows;
}

/// Every record's ImageData from the first to the last, moving next.
std::vector<std::string> walk(StoreRig& rig) {
    std::vector<std::string> seen;
    rig.query->first();
    while (!rig.query->eof()) {
        seen.push_back(rig.imageText());
        rig.query->next();
    }
    return seen;
}

TEST(StoredBlobs, OnlyWhereTheRowIsNamedForCertainAndValuesReadTheSame) {
    const std::string table = "CREATE TABLE tblImageData (";
    struct Case {
        const char* name;
        std::string createSql;
        std::string query;
        bool leaves;
    } cases[] = {
        {"INTEGER PRIMARY KEY", fixtures::kImageTableSql, "Select * from tblImageData", true},
        {"lower case, quoted table name",
         table + "keyImage integer primary key, ImageType INTEGER, ImageData BLOB)",
         "Select * from \"tblImageData\"", true},
        {"key as a table constraint, descending",
         table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB, PRIMARY KEY(keyImage DESC))",
         "Select * from tblImageData", true},
        {"only the two columns, with a condition", fixtures::kImageTableSql,
         "Select ImageData, keyImage from tblImageData where keyImage > -100 order by ImageType",
         true},
        // No rowid among the columns: the rows are named by their primary key.
        {"INT PRIMARY KEY is no rowid",
         table + "keyImage INT PRIMARY KEY, ImageType INTEGER, ImageData BLOB)",
         "Select * from tblImageData", true},
        {"INTEGER PRIMARY KEY DESC is no rowid",
         table + "keyImage INTEGER PRIMARY KEY DESC, ImageType INTEGER, ImageData BLOB)",
         "Select * from tblImageData", true},
        {"WITHOUT ROWID", std::string(fixtures::kImageTableSql) + " WITHOUT ROWID",
         "Select * from tblImageData", true},
        {"key of two columns",
         table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB, "
                 "PRIMARY KEY(keyImage, ImageType))",
         "Select * from tblImageData", true},
        // No key, the whole table read: the rowid comes from a walk beside the query.
        {"no key", table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB)",
         "Select * from tblImageData", true},
        {"no key, columns named rowid and _rowid_",
         table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB, rowid TEXT, _rowid_ TEXT)",
         "select  *  FROM \"tblImageData\" ;", true},
        {"no key, with a condition", table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB)",
         "Select * from tblImageData where keyImage > -100", false},
        {"no key, only some columns",
         table + "keyImage INTEGER, ImageType INTEGER, ImageData BLOB)",
         "Select keyImage, ImageData from tblImageData", false},
        {"a view",
         std::string(fixtures::kImageTableSql) + "; CREATE VIEW v AS SELECT * FROM " +
             "tblImageData",
         "Select * from v", false},
        {"no rowid among the columns", fixtures::kImageTableSql,
         "Select ImageData from tblImageData", false},
        {"another column named like the key", fixtures::kImageTableSql,
         "Select ImageType as keyImage, ImageData from tblImageData", false},
        {"a compound query", fixtures::kImageTableSql,
         "Select * from tblImageData union all select * from tblImageData", false},
        {"grouped", fixtures::kImageTableSql, "Select * from tblImageData group by keyImage",
         false},
        {"declared TEXT",
         table + "keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData TEXT)",
         "Select * from tblImageData", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const fs::path db = dir / "db";
        fixtures::writeImageDatabase(db, mixedRows(), c.createSql);
        const std::size_t rows = c.query.find("union") != std::string::npos ? 26 : 13;
        std::vector<std::string> kept, left;
        for (bool onDemand : {false, true}) {
            StoreRig rig(db, c.query);
            rig.query->setReadBlobsOnDemand(onDemand);
            rig.open();
            EXPECT_EQ(rig.query->leavesBlobsInTable(), onDemand && c.leaves);
            rig.query->last();
            ASSERT_EQ(std::size_t(rig.query->recordCount()), rows);
            (onDemand ? left : kept) = walk(rig);
        }
        EXPECT_EQ(left, kept);
        EXPECT_EQ(kept.size(), rows);
    }
}

TEST(StoredBlobs, FetchingCopiesNoPictureAndNullIsKnownWithoutReading) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", mixedRows());
    StoreRig rig(dir / "db");
    rig.open();
    TSQLQuery& q = *rig.query;
    ASSERT_TRUE(q.leavesBlobsInTable());
    q.last();
    EXPECT_EQ(q.recordCount(), 13);
    EXPECT_EQ(q.valueBytesHeld(), 0u);
    q.first();
    std::vector<bool> nulls;
    while (!q.eof()) {
        nulls.push_back(q.isNull(rig.imageData()));
        q.next();
    }
    EXPECT_EQ(q.valueBytesHeld(), 0u);
    std::vector<bool> expected(13, false);
    expected[5] = true; // in rowid order, key 7 is the sixth

    EXPECT_EQ(nulls, expected);
    // Integer fields are read at fetch time as before.
    q.first();
    EXPECT_EQ(std::get<std::int32_t>(q.value(q.fieldByName("keyImage"))), -3);
    EXPECT_EQ(q.valueBytesHeld(), 0u);
    EXPECT_EQ(rig.imageText(), "picture 2");
    EXPECT_EQ(q.valueBytesHeld(), 9u);
}

TEST(StoredBlobs, BytesHeldStayWithinTheBudgetLeastRecentlyUsedOutFirst) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(30)); // "row N": 5-6 bytes
    StoreRig rig(dir / "db");
    rig.open();
    TSQLQuery& q = *rig.query;
    EXPECT_EQ(q.blobBudget(), std::size_t(256) << 20);
    q.setBlobBudget(12);
    std::shared_ptr<TBlobStream> firstStream = q.createBlobStream(rig.imageData());
    for (int pass = 0; pass < 2; ++pass) {
        q.first();
        for (int n = 1; n <= 30; ++n) {
            EXPECT_EQ(rig.imageText(), "row " + std::to_string(n));
            EXPECT_LE(q.valueBytesHeld(), 12u);
            q.next();
        }
        for (int n = 30; n >= 1; --n) {
            EXPECT_EQ(rig.imageText(), "row " + std::to_string(n));
            EXPECT_LE(q.valueBytesHeld(), 12u);
            q.prior();
        }
    }
    // A stream keeps its bytes after the record set dropped them.
    EXPECT_EQ(std::string(firstStream->remaining().begin(), firstStream->remaining().end()),
              "row 1");
    // The most recently used value stays even when it alone is beyond the budget.
    q.setBlobBudget(1);
    q.last();
    EXPECT_EQ(rig.imageText(), "row 30");
    EXPECT_EQ(q.valueBytesHeld(), 6u);
    const auto* held = std::get<TBlobData>(q.value(rig.imageData())).get();
    EXPECT_EQ(std::get<TBlobData>(q.value(rig.imageData())).get(), held);
}

TEST(StoredBlobs, TheSameStatementsReachSQLite) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(25));
    std::vector<std::string> statements[2];
    for (bool onDemand : {false, true}) {
        StoreRig rig(dir / "db");
        rig.query->setReadBlobsOnDemand(onDemand);
        rig.query->setBlobBudget(0);
        rig.open();
        walk(rig);
        rig.query->first();
        rig.query->refresh();
        walk(rig);
        EXPECT_EQ(rig.query->leavesBlobsInTable(), onDemand);
        rig.destroy();
        statements[onDemand] = rig.trace.statements();
    }
    EXPECT_EQ(statements[1], statements[0]);
    EXPECT_FALSE(statements[1].empty());
}

TEST(StoredBlobs, ChangedRowsKeepTheirBytesAndAFailedReReadIsTheRecordSetsError) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(4));
    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    q.setBlobBudget(0);
    // Record 2 is posted unchanged, record 3 gets new bytes, a record is inserted before 1.
    q.next();
    q.edit();
    q.post();
    q.next();
    q.edit();
    q.setValue(rig.imageData(), std::make_shared<const TBytes>(storetest::bytes("new")));
    q.post();
    q.first();
    q.insert();
    q.setValue(rig.imageData(), std::make_shared<const TBytes>(storetest::bytes("inserted")));
    q.post();
    q.last();

    // What should not happen inside the transaction: it ends, and another connection deletes
    // every row. What the record set holds itself still reads; the rest raises on reading.
    ASSERT_EQ(sqlite3_exec(rig.connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK);
    fixtures::execSql(db, "DELETE FROM tblImageData");
    q.first();
    EXPECT_EQ(rig.imageText(), "inserted");
    q.next();
    EXPECT_FALSE(q.isNull(rig.imageData()));
    try {
        rig.imageText();
        ADD_FAILURE() << "read a deleted row";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLQImageTable : Field \"ImageData\" cannot be read again: its "
                               "row is no longer in the table");
    }
    q.next();
    EXPECT_EQ(rig.imageText(), "row 2");
    q.next();
    EXPECT_EQ(rig.imageText(), "new");
    EXPECT_EQ(q.recNo(), 4);
    q.next();
    EXPECT_THROW(rig.imageText(), EDatabaseError);
    EXPECT_EQ(q.recNo(), 5);
}

// In WAL mode another process may change the table while the viewer runs: the viewer's read
// transaction still sees the rows as they were, so bytes read again are the bytes it fetched.
TEST(StoredBlobs, ChangesCommittedByAnotherWriterAreNotSeen) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(25));
    fixtures::execSql(db, "PRAGMA journal_mode=WAL");
    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    q.setBlobBudget(0);
    ASSERT_TRUE(q.leavesBlobsInTable());
    EXPECT_EQ(rig.imageText(), "row 1");
    fixtures::execSql(db, "UPDATE tblImageData SET ImageData = CAST('changed' AS BLOB); "
                          "DELETE FROM tblImageData WHERE keyImage > 5");
    const std::vector<std::string> seen = walk(rig);
    ASSERT_EQ(seen.size(), 25u);
    for (int n = 1; n <= 25; ++n)
        EXPECT_EQ(seen[std::size_t(n - 1)], "row " + std::to_string(n));
}

TEST(StoredBlobs, APlaceInTheTableIsNeverWrittenNorReadThroughAnotherSetsField) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db"), other(dir / "db");
    rig.open();
    other.open();
    TSQLQuery& q = *rig.query;
    // Posting record 2 unchanged notes its old values: the ImageData still left in the table.
    q.next();
    q.edit();
    q.post();
    ASSERT_EQ(q.pendingChanges().size(), 1u);
    const TFieldValue place = q.pendingChanges()[0].oldValues[2];
    ASSERT_TRUE(std::holds_alternative<TStoredBlob>(place));
    q.edit();
    rig.takeEvents();
    EXPECT_THROW(q.setValue(rig.imageData(), place), EDatabaseError);
    EXPECT_EQ(rig.takeEvents(), "");
    EXPECT_FALSE(q.modified());
    q.cancel();
    EXPECT_EQ(rig.imageText(), "row 2");
    try {
        q.resolve(place, other.imageData());
        ADD_FAILURE() << "read through a field of another record set";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(),
                  "SQLQImageTable : Field \"ImageData\" does not belong to this dataset");
    }
    q.setBlobBudget(0);
    q.first(); // the values kept for further reads are now record 1's
    EXPECT_EQ(storetest::text(*std::get<TBlobData>(q.resolve(place, rig.imageData()))), "row 2");
    // A place whose length and checksum are not those of the row's bytes reads nothing.
    TStoredBlob forged = std::get<TStoredBlob>(place);
    forged.row = 3;
    try {
        q.resolve(forged, rig.imageData());
        ADD_FAILURE() << "read bytes that were not fetched";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLQImageTable : Field \"ImageData\" reads other bytes from the "
                               "table than were fetched");
    }
}

// A value read from the record set stays valid however the values kept for further reads
// change afterwards: nothing handed out points into them.
TEST(StoredBlobs, AValueOutlivesTheValuesKeptForFurtherReads) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db");
    rig.open();
    TSQLQuery& q = *rig.query;
    ASSERT_TRUE(q.leavesBlobsInTable());
    q.setBlobBudget(0);
    const TFieldValue& first = q.value(rig.imageData());
    q.next();
    const TFieldValue& second = q.value(rig.imageData()); // keeping it drops the first
    q.next();
    EXPECT_EQ(rig.imageText(), "row 3"); // and this drops the second
    EXPECT_EQ(storetest::text(*std::get<TBlobData>(first)), "row 1");
    EXPECT_EQ(storetest::text(*std::get<TBlobData>(second)), "row 2");
}

} // namespace

namespace {

/// Pictures of lengths around the 64 KiB chunks the store copies and checksums in, each byte
/// depending on its row and place.
std::vector<fixtures::ImageRow> chunkedRows() {
    // Then values short enough to be checksummed at fetch without the library, around the
    // lengths where its word loop starts and ends.
    const std::size_t lengths[] = {
        1, 65535, 65536, 65537, 3 * 65536 + 17, 700000, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33};
    std::vector<fixtures::ImageRow> rows;
    int key = 0;
    for (const std::size_t length : lengths) {
        ++key;
        fixtures::Bytes data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = std::uint8_t((i * 131 + std::size_t(key) * 7 + (i >> 16)) & 0xff);
        rows.push_back({key, key, data});
    }
    return rows;
}

/// Each record's ImageData, first to last.
std::vector<TBytes> everyPicture(StoreRig& rig) {
    std::vector<TBytes> seen;
    for (rig.query->first(); !rig.query->eof(); rig.query->next())
        seen.push_back(*std::get<TBlobData>(rig.query->value(rig.imageData())));
    return seen;
}

} // namespace

// Bytes read again, or kept as they are fetched, are those of the table to the last byte, in
// every chunk; a byte changed in the last chunk of a value is caught.
TEST(StoredBlobs, ValuesOfManyChunksReadTheSameReadAgainOrKeptAtFetch) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    const std::vector<fixtures::ImageRow> rows = chunkedRows();
    fixtures::writeImageDatabase(db, rows);
    std::vector<TBytes> expected;
    for (const auto& row : rows)
        expected.push_back(*row.imageData);

    struct Case {
        const char* name;
        bool keepFetched;
        std::size_t budget;
    } cases[] = {
        {"read again, nothing kept", false, 0},
        {"read again, kept once read", false, std::size_t(256) << 20},
        {"kept at fetch", true, std::size_t(256) << 20},
        // Only values a packet of which fits the budget are kept at fetch; the rest is read.
        {"kept at fetch within the budget", true, 10 * 65537},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig(db);
        rig.query->setKeepFetchedBlobs(c.keepFetched);
        rig.query->setBlobBudget(c.budget);
        rig.open();
        ASSERT_TRUE(rig.query->leavesBlobsInTable());
        rig.query->last();
        std::size_t keptAtFetch = 0;
        if (c.keepFetched)
            for (const TBytes& bytes : expected)
                if (bytes.size() * TDataSet::packetRecords() <= c.budget)
                    keptAtFetch += bytes.size();
        EXPECT_EQ(rig.query->valueBytesHeld(), keptAtFetch);
        EXPECT_EQ(everyPicture(rig), expected);
    }

    // Kept at fetch, a value reads as fetched even when its row is gone afterwards; one read
    // again is proved against what was fetched, to its last chunk.
    StoreRig rig(db);
    rig.query->setKeepFetchedBlobs(true);
    rig.query->setBlobBudget(10 * 65537);
    rig.open();
    rig.query->last();
    ASSERT_EQ(sqlite3_exec(rig.connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK);
    fixtures::execSql(db, "UPDATE tblImageData SET ImageData = "
                          "CAST(substr(ImageData, 1, length(ImageData) - 1) || X'00' AS BLOB) "
                          "WHERE keyImage IN (2, 6)");
    rig.query->first();
    EXPECT_EQ(*std::get<TBlobData>(rig.query->value(rig.imageData())), expected[0]);
    rig.query->next(); // 65535 bytes: kept at fetch
    EXPECT_EQ(*std::get<TBlobData>(rig.query->value(rig.imageData())), expected[1]);
    for (int n = 0; n < 4; ++n)
        rig.query->next(); // 700000 bytes: read again
    try {
        rig.imageText();
        ADD_FAILURE() << "read bytes that were not fetched";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLQImageTable : Field \"ImageData\" reads other bytes from the "
                               "table than were fetched");
    }
}

namespace {

// SQLite reads a column's values into the buffer of the value before, kept until the statement
// ends: after a huge picture the buffer goes back once a row after it has been read, whether the
// bytes are left in the table or kept, and every value still reads as stored. A NULL value has no
// buffer to move into, so the one after it gives the buffer back.
TEST(StoredBlobs, TheBufferOfAHugeValueGoesBackOnceARowAfterItIsRead) {
    constexpr std::size_t kHuge = std::size_t(16) << 20;
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    std::vector<fixtures::ImageRow> rows;
    fixtures::Bytes huge(kHuge);
    for (std::size_t i = 0; i < kHuge; ++i)
        huge[i] = std::uint8_t((i * 7 + (i >> 12)) & 0xff);
    rows.push_back({1, 1, huge});
    rows.push_back({2, 1, std::nullopt});
    for (int key = 3; key <= 14; ++key)
        rows.push_back({key, 1, storetest::bytes("picture " + std::to_string(key))});
    fixtures::writeImageDatabase(db, rows);

    for (const bool onDemand : {true, false}) {
        SCOPED_TRACE(onDemand ? "left in the table" : "kept");
        StoreRig rig(db);
        rig.query->setReadBlobsOnDemand(onDemand);
        rig.open(); // the first packet: the huge picture, the NULL one and eight more
        ASSERT_EQ(rig.query->recordCount(), 10);
        EXPECT_LT(sqlite3_memory_used(), sqlite3_int64(kHuge / 2));
        rig.query->last();
        std::vector<std::optional<TBytes>> seen;
        for (rig.query->first(); !rig.query->eof(); rig.query->next()) {
            const TFieldValue v = rig.query->value(rig.imageData());
            seen.push_back(std::holds_alternative<TBlobData>(v)
                               ? std::optional<TBytes>(*std::get<TBlobData>(v))
                               : std::nullopt);
        }
        ASSERT_EQ(seen.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(seen[i], rows[i].imageData) << "record " << i + 1;
    }
}

TEST(StoredBlobs, LentValuesAreTheStepsOwnBytesUntilTheNextRowIsFetched) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    std::vector<fixtures::ImageRow> rows;
    fixtures::Bytes large(std::size_t(2) << 20);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = std::uint8_t((i * 13 + (i >> 10)) & 0xff);
    rows.push_back({1, 1, large});
    rows.push_back({2, 1, storetest::bytes("small after large")});
    rows.push_back({3, 1, std::nullopt});
    rows.push_back({4, 1, fixtures::Bytes{}});
    rows.push_back({5, 1, storetest::bytes("last")});
    fixtures::writeImageDatabase(db, rows);

    StoreRig rig(db);
    rig.query->setLendFetchedBlobs(true);
    rig.open();
    TSQLQuery& q = *rig.query;
    const std::size_t statementsAtOpen = rig.trace.statements().size();
    std::vector<std::optional<TBytes>> lent, read;
    for (int n = 1; !q.eof(); q.next(), ++n) {
        EXPECT_EQ(q.recordCount(), n) << "rows are fetched one at a time";
        const auto bytes = q.lentBlob(rig.imageData());
        lent.push_back(bytes ? std::optional<TBytes>(TBytes(bytes->begin(), bytes->end()))
                             : std::nullopt);
        // Read as a value, the lent bytes are copied.
        const TFieldValue v = q.value(rig.imageData());
        read.push_back(std::holds_alternative<TBlobData>(v)
                           ? std::optional<TBytes>(*std::get<TBlobData>(v))
                           : std::nullopt);
    }
    std::vector<std::optional<TBytes>> expected;
    for (const auto& row : rows)
        expected.push_back(row.imageData);
    EXPECT_EQ(read, expected);
    expected[2] = std::nullopt; // NULL lends nothing
    EXPECT_EQ(lent, expected);
    EXPECT_EQ(q.valueBytesHeld(), 0u);
    // Nothing was read again.
    EXPECT_EQ(rig.trace.statements().size(), statementsAtOpen);

    // Behind the last row fetched the bytes are no longer at hand, and say so.
    q.first();
    EXPECT_FALSE(q.lentBlob(rig.imageData()));
    try {
        q.value(rig.imageData());
        ADD_FAILURE() << "read bytes no longer at hand";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLQImageTable : Field \"ImageData\" was read once, as its row "
                               "was fetched, and is no longer at hand");
    }
    // A refresh fetches the first row again, lent once more.
    q.refresh();
    const auto first = q.lentBlob(rig.imageData());
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::equal(first->begin(), first->end(), large.begin(), large.end()));
}

} // namespace
