// Reading rows: values per field kind, NULL and zero-length pictures, the byte stream, and a
// damaged page met while fetching a later packet.

#include "StoreRig.h"
#include "core/Errors.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace blobview;
using storetest::StoreRig;

namespace {

TEST(FieldValues, NullAndZeroLengthPicturesDiffer) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", {{1, 7, std::nullopt},
                                              {2, std::nullopt, fixtures::Bytes{}},
                                              {std::nullopt, 3, storetest::bytes("abcdef")}});
    StoreRig rig(dir / "db");
    rig.open();
    TSQLQuery& q = *rig.query;
    TField& key = q.fieldByName("KEYIMAGE"); // found without regard to case
    TField& type = q.fieldByName("ImageType");
    TField& data = q.fieldByName("imagedata");

    EXPECT_EQ(std::get<std::int32_t>(q.value(key)), 1);
    EXPECT_EQ(std::get<std::int32_t>(q.value(type)), 7);
    EXPECT_TRUE(q.isNull(data));
    EXPECT_EQ(q.createBlobStream(data), nullptr);

    q.next();
    EXPECT_TRUE(q.isNull(type));
    EXPECT_FALSE(q.isNull(data));
    auto empty = q.createBlobStream(data);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 0u);

    // The stream of a picture: known length, positioned anywhere, read to its end.
    q.next();
    auto stream = q.createBlobStream(data);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 6u);
    char buffer[8] = {};
    EXPECT_EQ(stream->read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    stream->seek(4);
    EXPECT_EQ(stream->read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(stream->read(buffer, 8), 0u);
    stream->seek(100);
    EXPECT_EQ(stream->position(), 6u);
    stream->seek(1);
    auto rest = stream->remaining();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "bcdef");
    // The stream keeps its bytes alive after the record set let go of them.
    rig.destroy();
    stream->seek(0);
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

// Field kinds and values of columns the designed schema does not use, read from a real table.
TEST(FieldValues, KindsSizesAndValuesOfDeclaredTypes) {
    fixtures::TempDir dir;
    const auto db = dir / "db";
    fixtures::execSql(db, "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, "
                          "ImageData TEXT, Wide NCLOB, Untyped, Name VARCHAR(100), Big BIGINT, "
                          "Ratio REAL, Price DECIMAL(10,2));"
                          "INSERT INTO tblImageData VALUES (1, 2, 'pic', 'ab', x'0102', 'n', "
                          "5000000000, 1.5, 12.25)");
    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    struct Expect {
        const char* field;
        TFieldType type;
        int size;
        bool blob;
    };
    for (const Expect& e : {Expect{"ImageData", TFieldType::ftMemo, 0, true},
                            Expect{"Wide", TFieldType::ftWideMemo, 0, true},
                            Expect{"Untyped", TFieldType::ftBlob, 0, true},
                            Expect{"Name", TFieldType::ftString, 100, false},
                            Expect{"Big", TFieldType::ftLargeint, 0, false},
                            Expect{"Ratio", TFieldType::ftFloat, 0, false},
                            Expect{"Price", TFieldType::ftBCD, 2, false}}) {
        SCOPED_TRACE(e.field);
        TField& f = q.fieldByName(e.field);
        EXPECT_STREQ(fieldTypeName(f.dataType()), fieldTypeName(e.type));
        EXPECT_EQ(f.size(), e.size);
        EXPECT_EQ(f.isBlob(), e.blob);
    }
    auto bytesOf = [&](const char* name) {
        auto s = q.createBlobStream(q.fieldByName(name));
        auto r = s->remaining();
        return fixtures::Bytes(r.begin(), r.end());
    };
    EXPECT_EQ(storetest::text(bytesOf("ImageData")), "pic");
    // NCLOB is read as 16-bit text: two bytes per character, in the machine's order.
    const char16_t wide[] = u"ab";
    fixtures::Bytes expectedWide(4);
    std::memcpy(expectedWide.data(), wide, 4);
    EXPECT_EQ(bytesOf("Wide"), expectedWide);
    EXPECT_EQ(bytesOf("Untyped"), (fixtures::Bytes{1, 2}));
    EXPECT_EQ(std::get<std::string>(q.value(q.fieldByName("Name"))), "n");
    EXPECT_EQ(std::get<std::int64_t>(q.value(q.fieldByName("Big"))), 5000000000);
    EXPECT_DOUBLE_EQ(std::get<double>(q.value(q.fieldByName("Ratio"))), 1.5);
    EXPECT_DOUBLE_EQ(std::get<double>(q.value(q.fieldByName("Price"))), 12.25);
}

// A record of more fields than a record holds in itself keeps them elsewhere: editing copies all
// of them into the working record, and posting keeps all the old ones in the pending change.
TEST(FieldValues, AWideRecordIsCopiedWholeIntoTheEditAndThePendingChange) {
    fixtures::TempDir dir;
    const auto db = dir / "db";
    fixtures::execSql(db, "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, "
                          "ImageType INTEGER, ImageData BLOB, Name VARCHAR(100), Big BIGINT);"
                          "INSERT INTO tblImageData VALUES (1, 2, x'0102', 'first', 5000000000);"
                          "INSERT INTO tblImageData VALUES (2, 3, x'0304', 'second', 6000000000)");
    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    ASSERT_EQ(q.fields().size(), 5u);
    // Picture bytes by their content, not by where they are held.
    const auto comparable = [](const TFieldValue& v) {
        const auto* blob = std::get_if<TBlobData>(&v);
        return blob && *blob ? TFieldValue(std::string((*blob)->begin(), (*blob)->end())) : v;
    };
    const auto values = [&] {
        std::vector<TFieldValue> all;
        for (const auto& field : q.fields())
            all.push_back(comparable(q.value(*field)));
        return all;
    };
    q.next();
    const std::vector<TFieldValue> fetched = values();
    EXPECT_EQ(std::get<std::string>(fetched[3]), "second");
    EXPECT_EQ(std::get<std::int64_t>(fetched[4]), 6000000000);
    q.edit();
    EXPECT_EQ(values(), fetched);
    q.setValue(q.fieldByName("Name"), std::string("changed"));
    q.post();
    std::vector<TFieldValue> changed = fetched;
    changed[3] = std::string("changed");
    EXPECT_EQ(values(), changed);
    ASSERT_EQ(q.pendingChanges().size(), 1u);
    const TRecord& old = q.pendingChanges()[0].oldValues;
    ASSERT_EQ(old.size(), 5u);
    for (std::size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(comparable(q.resolve(old[i], *q.fields()[i])), fetched[i]) << "field " << i;
    q.prior();
    EXPECT_EQ(std::get<std::string>(q.value(q.fieldByName("Name"))), "first");
}

// With no row, a column without a recognised declared type reads as a string.
TEST(FieldValues, UntypedColumnOfAnEmptyTableIsAString) {
    fixtures::TempDir dir;
    fixtures::execSql(dir / "db", "CREATE TABLE tblImageData (keyImage, ImageType, ImageData)");
    StoreRig rig(dir / "db");
    rig.open();
    EXPECT_EQ(rig.query->fieldByName("ImageData").dataType(), TFieldType::ftString);
    EXPECT_EQ(rig.query->fieldByName("ImageData").size(), 255);
}

/// 25 rows of pictures large enough that each leaf page holds two; the page holding row 15 is
/// overwritten, so the damage is met while the second packet is fetched.
fixtures::Bytes damagedDatabase(const std::filesystem::path& path) {
    std::vector<fixtures::ImageRow> rows;
    for (int i = 1; i <= 25; ++i) {
        std::string marker = "<row " + std::to_string(i) + ">";
        fixtures::Bytes data(1500, std::uint8_t('.'));
        std::copy(marker.begin(), marker.end(), data.begin());
        rows.push_back({i, 0, data});
    }
    fixtures::writeImageDatabase(path, rows);
    fixtures::Bytes file = fixtures::readFile(path);
    const std::size_t pageSize = (std::size_t(file[16]) << 8) | file[17];
    const std::string marker = "<row 15>";
    auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
    EXPECT_NE(at, file.end());
    const std::size_t page = std::size_t(at - file.begin()) / pageSize;
    std::fill_n(file.begin() + std::ptrdiff_t(page * pageSize), pageSize, std::uint8_t(0xFF));
    fixtures::writeFile(path, file);
    return file;
}

TEST(Fetching, DamagedPageInTheSecondPacketKeepsTheRecordsAlreadyHeld) {
    fixtures::TempDir dir;
    const auto db = dir / "damaged.mjf";
    const fixtures::Bytes damaged = damagedDatabase(db);

    StoreRig rig(db);
    rig.open();
    TSQLQuery& q = *rig.query;
    EXPECT_EQ(q.recordCount(), 10);
    for (int i = 1; i < 10; ++i)
        q.next();
    EXPECT_EQ(q.recNo(), 10);
    try {
        q.next();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), sqlite3_errstr(SQLITE_CORRUPT));
    }
    // The move did not happen; the rows read before the damaged page stay, and a second attempt
    // raises the error again instead of reading the table from its start once more.
    EXPECT_EQ(q.recNo(), 10);
    EXPECT_FALSE(q.eof());
    const int held = q.recordCount();
    EXPECT_GE(held, 10);
    EXPECT_LT(held, 15);
    for (int i = 10; i < held; ++i)
        q.next();
    EXPECT_EQ(q.recNo(), held);
    EXPECT_THROW(q.next(), EDatabaseError);
    EXPECT_THROW(q.last(), EDatabaseError);
    EXPECT_EQ(q.recordCount(), held);

    q.first();
    EXPECT_EQ(rig.imageText().substr(0, 7), "<row 1>");
    q.next();
    EXPECT_EQ(rig.imageText().substr(0, 7), "<row 2>");
    rig.destroy();
    EXPECT_EQ(fixtures::readFile(db), damaged);
    EXPECT_FALSE(std::filesystem::exists(dir / "damaged.mjf-journal"));
}

} // namespace
