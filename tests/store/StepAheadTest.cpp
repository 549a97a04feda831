// The query's statement stepping on to the next packet's rows while the window is idle: the
// fetch then steps nothing, and what it hands over is what it would have stepped to itself, with
// the same values, statements, record counts and errors; nothing is stepped inside an operation;
// and a huge picture last in its packet leaves no copy with SQLite once a row after it is read.

#include "StoreRig.h"
#include "core/Errors.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace blobview;
using fixtures::Bytes;
using storetest::StoreRig;
namespace fs = std::filesystem;

namespace {

/// Lets the idle stepping run to its end.
void idle(const TSQLQuery& query) {
    QApplication::processEvents();
    while (query.steppingAhead())
        QApplication::processEvents();
}

/// Counts the rows the record set's own statement gives (SQLITE_TRACE_ROW), and keeps the
/// statements run, as StoreRig's trace does.
struct RowCount {
    std::string querySql;
    int rows = 0;
    std::vector<std::string> statements;

    void install(sqlite3* handle) {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &RowCount::traced, this);
    }
    static int traced(unsigned type, void* context, void* statement, void* sqlText) {
        auto& self = *static_cast<RowCount*>(context);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (type == SQLITE_TRACE_STMT)
            self.statements.emplace_back(static_cast<const char*>(sqlText));
        else if (const char* sql = sqlite3_sql(stmt);
                 type == SQLITE_TRACE_ROW && sql && self.querySql == sql)
            ++self.rows;
        return 0;
    }
};

/// The current KeyImage as text, whatever its type.
std::string keyText(const TSQLQuery& q) {
    const TFieldValue v = q.value(q.fieldByName("KeyImage"));
    if (const auto* text = std::get_if<std::string>(&v))
        return *text;
    if (const auto* small = std::get_if<std::int32_t>(&v))
        return std::to_string(*small);
    if (const auto* large = std::get_if<std::int64_t>(&v))
        return std::to_string(*large);
    if (const auto* bytes = std::get_if<TBlobData>(&v); bytes && *bytes)
        return std::string((*bytes)->begin(), (*bytes)->end());
    return "?";
}

std::vector<fixtures::ImageRow> pictureRows(int count) {
    std::vector<fixtures::ImageRow> rows;
    for (int i = 1; i <= count; ++i) {
        std::optional<Bytes> data = storetest::bytes("picture " + std::to_string(i));
        if (i == 12)
            data = std::nullopt;
        if (i == 13)
            data = Bytes{};
        rows.push_back({i * 3, i % 4, data});
    }
    return rows;
}

} // namespace

TEST(SteppingAhead, TheFetchFindsTheNextPacketSteppedToAndHandsOverWhatItWouldHaveRead) {
    const struct {
        const char* name;
        std::string schema;
    } layouts[] = {
        {"by rowid", fixtures::kImageTableSql},
        {"by a key of text",
         "CREATE TABLE tblImageData (KeyImage TEXT PRIMARY KEY, ImageType INTEGER, ImageData "
         "BLOB)"},
        {"walked beside, no key",
         "CREATE TABLE tblImageData (KeyImage INTEGER, ImageType INTEGER, ImageData BLOB)"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fixtures::TempDir dir;
        fixtures::writeImageDatabase(dir / "db", pictureRows(25), layout.schema);
        struct Seen {
            std::vector<std::string> values;
            std::vector<int> counts;
            std::vector<std::string> statements;
        } seen[2];
        for (const bool ahead : {false, true}) {
            StoreRig rig(dir / "db");
            TSQLQuery& q = *rig.query;
            q.setStepAhead(ahead);
            q.setBlobBudget(0); // every value read again from the table
            RowCount trace;
            trace.querySql = "Select * from tblImageData";
            rig.connection->connect();
            trace.install(rig.connection->handle());
            q.open();
            ASSERT_TRUE(q.leavesBlobsInTable());
            for (int i = 0; i < 7; ++i)
                q.next(); // record 8: near the end of the first packet
            idle(q);
            EXPECT_EQ(q.recordCount(), 10);
            EXPECT_EQ(q.rowsSteppedAhead(), ahead ? 10 : 0);
            EXPECT_EQ(trace.rows, ahead ? 20 : 10);
            q.next();
            q.next();
            const int stepped = trace.rows;
            q.next(); // record 11: the second packet's fetch
            EXPECT_EQ(q.recNo(), 11);
            EXPECT_EQ(q.recordCount(), 20);
            // Stepped to ahead, the fetch steps nothing at the click.
            EXPECT_EQ(trace.rows - stepped, ahead ? 0 : 10);
            EXPECT_EQ(q.rowsSteppedAhead(), 0);
            for (q.first(); !q.eof(); q.next()) {
                seen[ahead].values.push_back(rig.imageText() + "|" + keyText(q));
                seen[ahead].counts.push_back(q.recordCount());
                idle(q);
            }
            q.refresh(); // what was stepped ahead goes with the run it came from
            while (!q.eof())
                q.next();
            seen[ahead].counts.push_back(q.recordCount());
            rig.destroy();
            seen[ahead].statements = trace.statements;
        }
        EXPECT_EQ(seen[1].values, seen[0].values);
        EXPECT_EQ(seen[1].counts, seen[0].counts);
        EXPECT_EQ(seen[1].statements, seen[0].statements);
        ASSERT_EQ(seen[1].values.size(), 25u);
        EXPECT_EQ(seen[1].values[11], "NULL|36");
        EXPECT_EQ(seen[1].values[24], "picture 25|75");
    }
}

// A file cut short in its second packet: the step that meets the damage fails ahead of its
// fetch, and the records, their counts and the error come at the same moves as without it.
TEST(SteppingAhead, AnErrorMetAheadIsRaisedByTheFetchThatWouldMeetIt) {
    fixtures::TempDir dir;
    const fs::path db = dir / "cut.mjf";
    std::vector<fixtures::ImageRow> rows;
    for (int i = 1; i <= 25; ++i) {
        const std::string marker = "<row " + std::to_string(i) + ">";
        Bytes data(6000, static_cast<std::uint8_t>('0' + i % 10));
        std::copy(marker.begin(), marker.end(), data.begin());
        rows.push_back({i, 0, data});
    }
    fixtures::writeImageDatabase(db, rows);
    Bytes file = fixtures::readFile(db);
    file[95] ^= 0xff; // no valid page count: SQLite reads on until a page is missing
    const std::string cut = "<row 15>";
    file.resize(
        std::size_t(std::search(file.begin(), file.end(), cut.begin(), cut.end()) - file.begin()) +
        100);
    fixtures::writeFile(db, file);

    std::vector<std::string> moves[2];
    for (const bool ahead : {false, true}) {
        StoreRig rig(db);
        TSQLQuery& q = *rig.query;
        q.setStepAhead(ahead);
        rig.open();
        for (int i = 0; i < 20; ++i) {
            std::string error;
            try {
                q.next();
            } catch (const EDatabaseError& e) {
                error = e.message();
            }
            idle(q);
            moves[ahead].push_back(std::to_string(q.recNo()) + "/" +
                                   std::to_string(q.recordCount()) + " " + error);
        }
        try {
            q.last();
            moves[ahead].push_back("last passed");
        } catch (const EDatabaseError& e) {
            moves[ahead].push_back("last: " + e.message());
        }
        rig.destroy();
    }
    EXPECT_EQ(moves[1], moves[0]);
    const std::string corrupt = sqlite3_errstr(SQLITE_CORRUPT);
    // The fetch that brings the rows before the damage raises the error, and so do the moves
    // past the last of them.
    EXPECT_EQ(moves[1][9], "10/14 " + corrupt);
    EXPECT_EQ(moves[1][13], "14/14 ");
    EXPECT_EQ(moves[1][14], "14/14 " + corrupt);
    EXPECT_EQ(moves[1].back(), "last: " + corrupt);
}

// Idle time inside an operation (a notification waiting in an event loop of its own) steps
// nothing: the record set is in the middle of a change. Once it is over, stepping goes on.
TEST(SteppingAhead, NothingIsSteppedWhileAnOperationRuns) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", pictureRows(25));
    StoreRig rig(dir / "db");
    TSQLQuery& q = *rig.query;
    rig.open();
    for (int i = 0; i < 7; ++i)
        q.next(); // record 8: stepping ahead is due
    ASSERT_TRUE(q.steppingAhead());
    int steppedDuring = -1;
    TDataLink waiting([&](TDataEvent event, TField*) {
        if (event != TDataEvent::CurrentMoved || steppedDuring >= 0)
            return;
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        steppedDuring = q.rowsSteppedAhead();
    });
    waiting.setDataSource(rig.source);
    q.next();
    EXPECT_EQ(steppedDuring, 0);
    idle(q);
    EXPECT_EQ(q.rowsSteppedAhead(), 10);
    waiting.setDataSource(nullptr);
}

// SQLite reads a value into the buffer of the one before: a huge picture last in its packet
// stays in SQLite's buffer until a row after it is read. Stepped to ahead, that happens before
// the record is shown, so the picture is held once, by its reader.
TEST(SteppingAhead, AHugePictureLastInItsPacketIsHeldOnceWhenShown) {
    constexpr std::size_t kHuge = std::size_t(16) << 20;
    fixtures::TempDir dir;
    std::vector<fixtures::ImageRow> rows = pictureRows(15);
    Bytes huge(kHuge);
    for (std::size_t i = 0; i < kHuge; ++i)
        huge[i] = std::uint8_t((i * 7 + (i >> 12)) & 0xff);
    rows[9].imageData = huge;
    fixtures::writeImageDatabase(dir / "db", rows);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "stepped ahead" : "stepped at the fetch");
        StoreRig rig(dir / "db");
        TSQLQuery& q = *rig.query;
        q.setStepAhead(ahead);
        rig.open();
        for (int i = 0; i < 9; ++i) {
            q.next();
            idle(q);
        }
        ASSERT_EQ(q.recNo(), 10);
        const TFieldValue shown = q.value(rig.imageData());
        ASSERT_TRUE(std::holds_alternative<TBlobData>(shown));
        EXPECT_EQ(*std::get<TBlobData>(shown), huge);
        if (ahead)
            EXPECT_LT(sqlite3_memory_used(), sqlite3_int64(kHuge / 2));
        else
            EXPECT_GT(sqlite3_memory_used(), sqlite3_int64(kHuge)); // as before: held twice
        q.next();
        EXPECT_EQ(rig.imageText(), "picture 11");
        rig.destroy();
    }
}

// Bytes stepped to ahead are proven as fetched ones are: changed in the table between the step
// and the read that shows them (possible once the statement has run to its end and holds no
// lock), they are refused, and the records around them read as stored.
TEST(SteppingAhead, BytesChangedAfterTheyWereSteppedToAreRefused) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::writeImageDatabase(db, pictureRows(15)); // the rows end while stepped to ahead
    StoreRig rig(db);
    TSQLQuery& q = *rig.query;
    q.setBlobBudget(0);
    rig.open();
    for (int i = 0; i < 7; ++i)
        q.next();
    idle(q);
    ASSERT_EQ(q.rowsSteppedAhead(), 5);
    // What should not happen inside the transaction: it ends, and another connection writes.
    ASSERT_EQ(sqlite3_exec(rig.connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK);
    fixtures::execSql(db, "UPDATE tblImageData SET ImageData = X'0102' WHERE KeyImage = 33");
    for (int i = 0; i < 2; ++i)
        q.next();
    EXPECT_EQ(rig.imageText(), "picture 10");
    q.next();
    EXPECT_EQ(q.recNo(), 11);
    try {
        rig.imageText();
        ADD_FAILURE() << "read bytes other than those stepped to";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(),
                  "SQLQImageTable : Field \"ImageData\" reads other bytes from the table than "
                  "were fetched");
    }
    q.next();
    EXPECT_EQ(rig.imageText(), "NULL");
    q.prior();
    q.prior();
    EXPECT_EQ(rig.imageText(), "picture 10");
}

// Stepping ahead copies nothing large: a row with a large value that the record set would hold
// itself (a long text) stops it there, unread, and its fetch reads it as ever.
TEST(SteppingAhead, ARowWithALargeValueToCopyIsLeftForItsFetch) {
    fixtures::TempDir dir;
    const fs::path db = dir / "db";
    fixtures::writeImageDatabase(db, pictureRows(25),
                                 "CREATE TABLE tblImageData (KeyImage INTEGER PRIMARY KEY, "
                                 "ImageType INTEGER, ImageData BLOB, Notes TEXT)");
    fixtures::execSql(db, "UPDATE tblImageData SET Notes = 'short'; UPDATE tblImageData SET "
                          "Notes = printf('%.*c', 2097152, 'n') WHERE KeyImage = 39");
    StoreRig rig(db);
    TSQLQuery& q = *rig.query;
    rig.open();
    for (int i = 0; i < 7; ++i)
        q.next();
    idle(q);
    EXPECT_EQ(q.rowsSteppedAhead(), 2); // the rows before the long text (record 13)
    std::vector<std::size_t> notes;
    while (!q.eof()) {
        const TFieldValue v = q.value(q.fieldByName("Notes"));
        const auto* bytes = std::get_if<TBlobData>(&v);
        const auto* text = std::get_if<std::string>(&v);
        notes.push_back(bytes && *bytes ? (*bytes)->size() : text ? text->size() : 0);
        q.next();
        idle(q);
    }
    ASSERT_EQ(notes.size(), 18u); // records 8 to 25
    EXPECT_EQ(notes[5], std::size_t(2) << 20);
    EXPECT_EQ(notes[4], 5u);
    EXPECT_EQ(notes[6], 5u);
}
