// Reading ahead of the fetch: the bytes of the rows after the last one fetched, read on the
// record set's connection and snapshot by statements of its own. The record set's statement
// must see exactly what it sees without reading ahead, the bytes must be the ones the next
// packet brings, and a query whose order is not the rowid's gives nothing.
#include "StoreRig.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sqlite3.h>

using namespace blobview;
using fixtures::Bytes;
using storetest::StoreRig;

namespace {

constexpr int kRows = 25;

Bytes rowBytes(int n) {
    const std::string text = "row " + std::to_string(n);
    return Bytes(text.begin(), text.end());
}

/// What the record set's own statement does, event by event: "run" when it starts, "row" for
/// each row it steps to. Every other statement on the connection is left out. The trace is taken
/// off the connection when this goes, before the connection's own end runs its statements.
struct QueryTrace {
    std::string sql;
    std::vector<std::string> events;
    sqlite3* db = nullptr;
    QueryTrace() = default;
    QueryTrace(const QueryTrace&) = delete;
    QueryTrace& operator=(const QueryTrace&) = delete;
    ~QueryTrace() {
        if (db)
            sqlite3_trace_v2(db, 0, nullptr, nullptr);
    }
    static int callback(unsigned kind, void* self, void* statement, void*) {
        auto* trace = static_cast<QueryTrace*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && trace->sql == sql)
            trace->events.push_back(kind == SQLITE_TRACE_STMT ? "run" : "row");
        return 0;
    }
};

/// Opens the query with its statement traced.
void openTraced(StoreRig& rig, QueryTrace& trace) {
    rig.connection->connect();
    trace.sql = rig.query->sqlText();
    trace.db = rig.connection->handle();
    sqlite3_trace_v2(trace.db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, QueryTrace::callback, &trace);
    rig.query->open();
}

std::optional<Bytes> held(const StoreRig& rig, int recNo) {
    const TBlobData bytes = rig.query->heldBlob(rig.imageData(), recNo);
    return bytes ? std::optional<Bytes>(*bytes) : std::nullopt;
}

} // namespace

TEST(RowsAhead, TheQuerySeesTheSameStepsAndTheBytesAreThoseTheNextPacketBrings) {
    const struct {
        const char* name;
        const char* schema;
        bool onDemand;
    } cases[] = {
        {"rowid by its INTEGER PRIMARY KEY", fixtures::kImageTableSql, true},
        {"a rowid table without a key",
         "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, ImageData BLOB)", true},
        {"bytes held by the record set", fixtures::kImageTableSql, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const auto db = dir / "images.db";
        fixtures::writeImageDatabase(db, fixtures::numberedRows(kRows), c.schema);

        const auto browse = [&](bool readAhead, std::map<int, Bytes>* ahead) {
            StoreRig rig(db);
            rig.query->setReadBlobsOnDemand(c.onDemand);
            QueryTrace trace;
            openTraced(rig, trace);
            std::vector<std::string> log;
            while (!rig.query->eof()) {
                const int recNo = rig.query->recNo();
                if (readAhead && recNo == rig.query->recordCount()) {
                    const auto after =
                        rig.query->picturesAfterFetched(rig.imageData(), 3, std::size_t{1} << 20);
                    for (std::size_t i = 0; i < after.size(); ++i)
                        if (after[i])
                            (*ahead)[recNo + 1 + static_cast<int>(i)] = *after[i];
                }
                rig.query->next();
                log.push_back(std::to_string(rig.query->recNo()) + "/" +
                              std::to_string(rig.query->recordCount()) +
                              (rig.query->allFetched() ? " all" : ""));
            }
            for (const auto& [recNo, bytes] : *ahead) {
                EXPECT_EQ(held(rig, recNo), bytes) << "record " << recNo;
                EXPECT_EQ(bytes, rowBytes(recNo));
            }
            log.insert(log.end(), trace.events.begin(), trace.events.end());
            return log;
        };
        std::map<int, Bytes> none, ahead;
        const auto plain = browse(false, &none);
        EXPECT_EQ(browse(true, &ahead), plain);
        // At records 10 and 20 the three rows after; at 25, with every row fetched, none.
        EXPECT_EQ(ahead.size(), 6u);
        EXPECT_EQ(ahead.count(11) + ahead.count(13) + ahead.count(23), 3u);
    }
}

TEST(RowsAhead, NoValueIsReadBeyondTheBudget) {
    fixtures::TempDir dir;
    const auto db = dir / "images.db";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(kRows));
    StoreRig rig(db);
    rig.open();
    const auto& field = rig.imageData();
    const std::size_t one = rowBytes(11).size();
    EXPECT_EQ(rig.query->picturesAfterFetched(field, 3, one + rowBytes(12).size() - 1).size(), 1u);
    EXPECT_EQ(rig.query->picturesAfterFetched(field, 3, one - 1).size(), 0u);
    const auto two = rig.query->picturesAfterFetched(field, 2, 1000);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(*two[1], rowBytes(12));
    // A field that is no BLOB, and one of another record set, give nothing.
    EXPECT_TRUE(
        rig.query->picturesAfterFetched(rig.query->fieldByName("keyImage"), 2, 1000).empty());
    StoreRig other(db);
    other.open();
    EXPECT_TRUE(rig.query->picturesAfterFetched(other.imageData(), 2, 1000).empty());
    // Once every row is fetched there is nothing after them.
    rig.query->last();
    EXPECT_TRUE(rig.query->picturesAfterFetched(field, 2, 1000).empty());
}

TEST(RowsAhead, NothingIsReadWhereTheQueryIsNoPlainScanOfARowidTable) {
    const struct {
        const char* name;
        std::string schema;
        const char* sql;
    } cases[] = {
        {"a view",
         std::string(fixtures::kImageTableSql) +
             "; CREATE VIEW vImages AS SELECT * FROM tblImageData",
         "Select * from vImages"},
        {"a table without rowid", std::string(fixtures::kImageTableSql) + " WITHOUT ROWID",
         "Select * from tblImageData"},
        {"an ORDER BY", fixtures::kImageTableSql,
         "Select * from tblImageData order by keyImage desc"},
        {"a WHERE", fixtures::kImageTableSql, "Select * from tblImageData where keyImage > 2"},
        {"an index named",
         std::string(fixtures::kImageTableSql) +
             "; CREATE INDEX byType ON tblImageData (ImageType)",
         "Select * from tblImageData indexed by byType"},
        {"a join", fixtures::kImageTableSql,
         "Select a.* from tblImageData a join tblImageData b on a.keyImage = b.keyImage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const auto db = dir / "images.db";
        fixtures::writeImageDatabase(db, fixtures::numberedRows(kRows), c.schema);
        StoreRig rig(db, c.sql);
        rig.open();
        rig.query->moveTo(10);
        ASSERT_EQ(rig.query->recordCount(), 10);
        EXPECT_TRUE(
            rig.query
                ->picturesAfterFetched(rig.query->fieldByName("ImageData"), 3, std::size_t{1} << 20)
                .empty());
    }
}

TEST(RowsAhead, AWriterMeanwhileChangesNothingTheReadSees) {
    // In WAL mode another connection may write while the record set reads; in rollback mode it
    // must wait. Either way the rows read ahead are those of the record set's snapshot.
    for (const bool wal : {true, false}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        fixtures::TempDir dir;
        const auto db = dir / "images.db";
        fixtures::writeImageDatabase(db, fixtures::numberedRows(kRows));
        if (wal)
            fixtures::execSql(db, "PRAGMA journal_mode=WAL");
        StoreRig rig(db);
        rig.open();
        rig.query->moveTo(10);
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
        const int rc = sqlite3_exec(writer,
                                    "UPDATE tblImageData SET ImageData = X'00' WHERE keyImage = 11;"
                                    "DELETE FROM tblImageData WHERE keyImage = 12",
                                    nullptr, nullptr, nullptr);
        sqlite3_close(writer);
        EXPECT_EQ(rc, wal ? SQLITE_OK : SQLITE_BUSY);
        const auto after = rig.query->picturesAfterFetched(rig.imageData(), 2, 1000);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(*after[0], rowBytes(11));
        EXPECT_EQ(*after[1], rowBytes(12));
        rig.query->next();
        EXPECT_EQ(held(rig, 11), rowBytes(11));
        EXPECT_EQ(held(rig, 12), rowBytes(12));
    }
}
