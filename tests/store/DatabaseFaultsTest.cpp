// Image databases damaged or held by others, each made and then damaged by the
// test itself: a file cut short in its picture pages, another process holding
// the database, a picture of over 100 MB, a tblImageData that is a view or has
// no row ids, and ImageData columns declared as text. The error, where there is
// one, is SQLite's own text; records already held stay usable; the file is
// never written. (A page overwritten in the second packet is in FetchTest.)
#include "StoreRig.h"
#include "core/Errors.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace blobview;
using fixtures::Bytes;
using storetest::OtherProcess;
using storetest::StoreRig;
namespace fs = std::filesystem;

namespace {

/// `count` rows whose pictures start with "<row N>" and span `size` bytes, so
/// that every picture reaches into overflow pages of its own.
std::vector<fixtures::ImageRow> markedRows(int count, std::size_t size) {
    std::vector<fixtures::ImageRow> rows;
    for (int i = 1; i <= count; ++i) {
        const std::string marker = "<row " + std::to_string(i) + ">";
        Bytes data(size, static_cast<std::uint8_t>('0' + i % 10));
        std::copy(marker.begin(), marker.end(), data.begin());
        rows.push_back({i, 0, data});
    }
    return rows;
}

std::string markerOf(const StoreRig& rig) {
    const std::string text = rig.imageText();
    return text.substr(0, text.find('>') + 1);
}

/// Byte offset of the first occurrence of `text` in `file`.
std::size_t offsetOf(const Bytes& file, const std::string& text) {
    const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    EXPECT_NE(at, file.end()) << text;
    return static_cast<std::size_t>(at - file.begin());
}

/// What must hold after every fault: nothing written, no journal left.
void expectUntouched(const fs::path& db, const Bytes& before) {
    EXPECT_EQ(fixtures::readFile(db), before);
    EXPECT_FALSE(fs::exists(db.string() + "-journal"));
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
}

} // namespace

TEST(DatabaseFaults, FileCutShortInThePicturePages) {
    // Pictures of 6000 bytes: each row's cell holds the marker, its overflow pages the rest.
    struct Case {
        const char* name;
        int cutAtRow;      // the file ends inside this row's pages
        bool sizeInHeader; // the header's page count is valid (every SQLite since 3.7.0)
        bool openFails;
    } cases[] = {
        // SQLite sees the file is shorter than its header says before reading any row.
        {"cut in the second packet", 15, true, true},
        // Files whose header holds no valid page count are read until a page is missing.
        {"cut in the first packet, no page count", 5, false, true},
        {"cut in the second packet, no page count", 15, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const fs::path db = dir / "cut.mjf";
        fixtures::writeImageDatabase(db, markedRows(25, 6000));
        Bytes file = fixtures::readFile(db);
        if (!c.sizeInHeader)
            file[95] ^= 0xff; // "version-valid-for" no longer matches the change counter
        file.resize(offsetOf(file, "<row " + std::to_string(c.cutAtRow) + ">") + 100);
        fixtures::writeFile(db, file);

        StoreRig rig(db);
        if (c.openFails) {
            try {
                rig.open();
                ADD_FAILURE() << "opened";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.message(), sqlite3_errstr(SQLITE_CORRUPT));
            }
            EXPECT_FALSE(rig.query->active());
            rig.destroy();
            expectUntouched(db, file);
            continue;
        }
        rig.open();
        TSQLQuery& q = *rig.query;
        ASSERT_EQ(q.recordCount(), 10);
        std::string message;
        for (int moves = 0; moves < 25 && message.empty(); ++moves) {
            try {
                q.next();
            } catch (const EDatabaseError& e) {
                message = e.message();
            }
        }
        EXPECT_EQ(message, sqlite3_errstr(SQLITE_CORRUPT));
        // Every record held is whole, also after the error.
        const int held = q.recordCount();
        EXPECT_GE(held, 10);
        EXPECT_LT(held, c.cutAtRow);
        EXPECT_THROW(q.last(), EDatabaseError);
        q.first();
        for (int i = 1; i <= held; ++i) {
            EXPECT_EQ(markerOf(rig), "<row " + std::to_string(i) + ">");
            EXPECT_EQ(rig.imageText().size(), 6000u);
            if (i < held)
                q.next();
        }
        rig.destroy();
        expectUntouched(db, file);
    }
}

TEST(DatabaseFaults, ADatabaseLockedByAnotherProcessAtStartUp) {
    fixtures::TempDir dir;
    const fs::path db = dir / "locked.mjf";
    fixtures::writeImageDatabase(db, markedRows(3, 100));
    const Bytes before = fixtures::readFile(db);
    {
        OtherProcess holder(db, "BEGIN EXCLUSIVE");
        ASSERT_EQ(holder.result(), "ok");
        StoreRig rig(db);
        try {
            rig.open();
            ADD_FAILURE() << "opened a database locked by another process";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), "database is locked");
        }
        EXPECT_FALSE(rig.query->active());
        rig.destroy();
        EXPECT_TRUE(holder.finish());
    }
    expectUntouched(db, before);
    // Once the other process lets go, the same database opens.
    StoreRig rig(db);
    rig.open();
    EXPECT_EQ(markerOf(rig), "<row 1>");
}

TEST(DatabaseFaults, NoOtherProcessCanLockOrChangeTheDatabaseWhileItIsFetched) {
    fixtures::TempDir dir;
    const fs::path db = dir / "shared.mjf";
    fixtures::writeImageDatabase(db, markedRows(25, 100));
    const Bytes before = fixtures::readFile(db);

    StoreRig rig(db);
    rig.open();
    ASSERT_EQ(rig.query->recordCount(), 10);
    // The open read transaction keeps its shared lock between packets: others can
    // neither lock the file exclusively nor change the rows still to be fetched.
    for (const char* sql : {"BEGIN EXCLUSIVE", "DELETE FROM tblImageData WHERE keyImage > 10"}) {
        OtherProcess other(db, sql);
        EXPECT_EQ(other.result(), "database is locked") << sql;
        EXPECT_TRUE(other.finish());
    }
    rig.query->last();
    EXPECT_EQ(rig.query->recordCount(), 25);
    EXPECT_EQ(markerOf(rig), "<row 25>");
    rig.destroy();
    expectUntouched(db, before);
}

TEST(DatabaseFaults, APictureOfOver100MegabytesIsHeldWhole) {
    fixtures::TempDir dir;
    const fs::path db = dir / "large.mjf";
    constexpr std::size_t kSize = (std::size_t{100} << 20) + 12345;
    {
        Bytes large(kSize, 0x5a);
        const std::string head = "<large>", tail = "<end>";
        std::copy(head.begin(), head.end(), large.begin());
        std::copy(tail.begin(), tail.end(), large.end() - static_cast<std::ptrdiff_t>(tail.size()));
        fixtures::writeImageDatabase(db, {{1, 0, storetest::bytes("small")}, {2, 0, large}});
    }
    const auto sizeBefore = fs::file_size(db);
    const auto timeBefore = fs::last_write_time(db);

    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    ASSERT_EQ(q.recordCount(), 2);
    q.next();
    auto stream = q.createBlobStream(rig.imageData());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->size(), kSize);
    const auto all = stream->remaining();
    EXPECT_EQ(std::string(all.begin(), all.begin() + 7), "<large>");
    EXPECT_EQ(std::string(all.end() - 5, all.end()), "<end>");
    // Moving away and back reads the bytes held, not the file again.
    q.first();
    EXPECT_EQ(rig.imageText(), "small");
    q.next();
    EXPECT_EQ(q.createBlobStream(rig.imageData())->remaining().data(), all.data());
    rig.destroy();
    EXPECT_EQ(fs::file_size(db), sizeBefore);
    EXPECT_EQ(fs::last_write_time(db), timeBefore);
    EXPECT_FALSE(fs::exists(db.string() + "-journal"));
}

TEST(DatabaseFaults, ATableThatIsAViewOrHasNoRowIds) {
    struct Case {
        const char* name;
        std::string createSql;
        std::string afterSql; // run on the written database
        bool keyMarked;
    } cases[] = {
        {"view", fixtures::kImageTableSql,
         "ALTER TABLE tblImageData RENAME TO pictures; "
         "CREATE VIEW tblImageData AS SELECT * FROM pictures",
         false},
        {"WITHOUT ROWID",
         "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType "
         "INTEGER, "
         "ImageData BLOB) WITHOUT ROWID",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const fs::path db = dir / "db";
        fixtures::writeImageDatabase(db, markedRows(12, 50), c.createSql);
        if (!c.afterSql.empty())
            fixtures::execSql(db, c.afterSql);
        const Bytes before = fixtures::readFile(db);

        StoreRig rig(db);
        rig.open();
        TSQLQuery& q = *rig.query;
        EXPECT_EQ(q.fieldByName("keyImage").dataType(), TFieldType::ftInteger);
        EXPECT_EQ(q.fieldByName("keyImage").isKey(), c.keyMarked);
        EXPECT_EQ(q.fieldByName("ImageData").dataType(), TFieldType::ftBlob);
        EXPECT_EQ(q.recordCount(), 10);
        q.last();
        EXPECT_EQ(q.recordCount(), 12);
        EXPECT_EQ(markerOf(rig), "<row 12>");
        rig.destroy();
        expectUntouched(db, before);
    }

    // A view whose table is gone: SQLite's text, as for a missing table.
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::execSql(db, "CREATE TABLE pictures (keyImage, ImageType, ImageData); "
                          "CREATE VIEW tblImageData AS SELECT * FROM pictures; DROP "
                          "TABLE pictures");
    const Bytes before = fixtures::readFile(db);
    StoreRig rig(db);
    try {
        rig.open();
        ADD_FAILURE() << "opened a view of a missing table";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "no such table: main.pictures");
    }
    rig.destroy();
    expectUntouched(db, before);
}

TEST(DatabaseFaults, PicturesInColumnsDeclaredAsText) {
    // A JPEG start with a NUL and bytes that are no UTF-8, stored once as a BLOB
    // value and once as a TEXT value.
    const Bytes binary = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J',  'F', 'I',
                          'F',  0x00, 0xc3, 0x28, 0xa0, 0xa1, 0x00, 0xfe};
    std::string hex;
    for (std::uint8_t b : binary) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    struct Case {
        const char* declared;
        TFieldType kind;
        int size;
        bool blob;
    } cases[] = {
        {"TEXT", TFieldType::ftMemo, 0, true},
        {"VARCHAR(100)", TFieldType::ftString, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        fixtures::TempDir dir;
        const fs::path db = dir / "db";
        fixtures::execSql(db, "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, "
                              "ImageData " +
                                  std::string(c.declared) +
                                  "); INSERT INTO tblImageData VALUES (1, 0, x'" + hex +
                                  "'), (2, 0, CAST(x'" + hex + "' AS TEXT))");
        const Bytes before = fixtures::readFile(db);

        StoreRig rig(db);
        rig.open();
        TSQLQuery& q = *rig.query;
        const TField& field = rig.imageData();
        EXPECT_EQ(field.dataType(), c.kind);
        EXPECT_EQ(field.size(), c.size);
        EXPECT_EQ(field.isBlob(), c.blob);
        for (int row = 1; row <= 2; ++row) {
            auto stream = q.createBlobStream(field);
            ASSERT_NE(stream, nullptr) << row;
            const auto held = stream->remaining();
            // All the bytes, embedded NULs and all, as they are stored.
            EXPECT_EQ(Bytes(held.begin(), held.end()), binary) << row;
            q.next();
        }
        EXPECT_TRUE(q.eof());
        rig.destroy();
        expectUntouched(db, before);
    }
}

TEST(DatabaseFaults, DeclaredDecimalsWithExtremePrecisionOrScale) {
    // Found by fuzzing: precision minus scale overflowed for numbers near the ends of int.
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::execSql(db, "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, "
                          "ImageData BLOB, A DECIMAL(18, -2147483648), B NUMERIC(-2147483648, 2), "
                          "C DECIMAL(2147483647, -2147483647))");
    StoreRig rig(db);
    rig.open();
    for (const char* name : {"A", "B", "C"}) {
        SCOPED_TRACE(name);
        const TField& field = rig.query->fieldByName(name);
        // p - s above 14 (A, C) or s above 4 would be FMTBcd; B has p - s far below 14.
        EXPECT_EQ(field.dataType(),
                  std::string(name) == "B" ? TFieldType::ftBCD : TFieldType::ftFMTBcd);
    }
}
