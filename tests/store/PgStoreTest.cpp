// The server's record set against a real PostgreSQL server of the test's own.
#include "core/Errors.h"
#include "store/PgCatalog.h"
#include "store/PgConnection.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "support/FixturePgServer.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace blobview;
using fixtures::PgServer;
using testing::HasSubstr;

namespace {

/// The connection, transaction and record set built in code as the main window builds them.
struct PgRig {
    explicit PgRig(const std::string& conninfo, const std::string& table = "",
                   const std::string& sql = "Select * from tblImageData")
        : root(std::make_unique<TComponent>()) {
        connection = new TPQConnection(root.get());
        connection->setName("SQLite3Connection1");
        query = new TPQQuery(root.get());
        query->setName("SQLQImageTable");
        transaction = new TPQTransaction(root.get());
        transaction->setName("SQLTransaction1");
        connection->setDatabaseName(conninfo);
        connection->setTransaction(transaction);
        transaction->setDatabase(connection);
        query->setDatabase(connection);
        query->setTransaction(transaction);
        query->setSQL({sql});
        query->setTableName(table);
    }

    std::string text(const std::string& field) const {
        const TFieldValue v = query->value(query->fieldByName(field));
        if (const auto* bytes = std::get_if<TBlobData>(&v))
            return std::string(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
        if (const auto* s = std::get_if<std::string>(&v))
            return *s;
        return "?";
    }

    std::unique_ptr<TComponent> root;
    TPQConnection* connection = nullptr;
    TPQQuery* query = nullptr;
    TPQTransaction* transaction = nullptr;
};

class PgStore : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new PgServer;
        server->exec("CREATE TABLE tblImageData (keyImage integer PRIMARY KEY, ImageType integer, "
                     "ImageData bytea);"
                     "INSERT INTO tblImageData SELECT n, n % 3, convert_to('row ' || n, 'UTF8') "
                     "FROM generate_series(1, 25) n;"
                     "CREATE VIEW images_view AS SELECT * FROM tblImageData;"
                     "CREATE TABLE \"odd \"\"name\" (id int PRIMARY KEY, pic bytea);"
                     "INSERT INTO \"odd \"\"name\" VALUES (1, 'odd');"
                     "CREATE ROLE pwuser LOGIN PASSWORD 'secret pw';");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static PgServer* server;
};

PgServer* PgStore::server = nullptr;

/// The statements the server's log holds for the session of `pid`, in order, after the first
/// `from` characters of the log.
std::vector<std::string> statementsOf(const PgServer& server, int pid, std::size_t from = 0) {
    std::istringstream log(server.log().substr(from));
    const std::string session = "[" + std::to_string(pid) + "]";
    std::vector<std::string> statements;
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find("LOG:  execute <unnamed>: ");
        if (at != std::string::npos && line.find(session) != std::string::npos)
            statements.push_back(line.substr(at + 25));
    }
    return statements;
}

/// A session of its own on `server`, through libpq, for holding locks and looking at others.
struct Session {
    explicit Session(const PgServer& server) : conn(PQconnectdb(server.conninfo().c_str())) {}
    ~Session() { PQfinish(conn); }
    std::string value(const std::string& sql) const {
        const TPgResult result(PQexec(conn, sql.c_str()));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            throw std::runtime_error(PQerrorMessage(conn));
        return PQntuples(result.get()) ? PQgetvalue(result.get(), 0, 0) : "";
    }
    PGconn* conn;
};

/// A record set over 25 rows whose FETCH sent ahead (row 11 on) the server holds up for as long
/// as another session keeps advisory lock `key`; opened, the lock taken.
struct HeldUpFetch {
    HeldUpFetch(const PgServer& server, int key)
        : key(std::to_string(key)),
          waiting("SELECT n AS keyImage, CASE WHEN n = 11 THEN length(pg_advisory_lock_shared(" +
                  this->key + ")::text) ELSE n END AS ImageType FROM generate_series(1, 25) n"),
          locker(server), rig(server.conninfo(), "", waiting) {
        locker.value("SELECT pg_advisory_lock(" + this->key + ")");
        rig.query->open();
        pid = PQbackendPID(rig.connection->handle());
    }
    /// Row 8: the FETCH is sent ahead, and waits on the server once this returns.
    void holdUp() {
        rig.query->moveTo(8);
        ASSERT_TRUE(rig.query->fetchingAhead());
        const std::string blocked = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                                    "AND NOT granted AND pid = " +
                                    std::to_string(pid);
        while (locker.value(blocked) != "1")
            std::this_thread::yield(); // the server is in the middle of that FETCH
    }
    void letGo() const { locker.value("SELECT pg_advisory_unlock(" + key + ")"); }

    const std::string key, waiting;
    Session locker;
    PgRig rig;
    int pid = 0;
};

TEST_F(PgStore, FieldsAreTypedFromTheResultsTypes) {
    server->exec("CREATE TABLE kinds (b boolean, s smallint, i integer, l bigint, r real, "
                 "d double precision, n numeric(10,3), v varchar(20), c char(4), t text, "
                 "dt date, tm time, ts timestamp, u uuid, j jsonb, x bytea, z int);"
                 "INSERT INTO kinds VALUES (true, -7, 2147483647, -9000000000, 1.5, -2.25, "
                 "-1234.5, 'vé', 'ab', 'long text', '1999-12-31', '13:14:15.5', "
                 "'2024-02-29 23:59:58', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": 1}', "
                 "'\\x00ff', NULL)");
    PgRig rig(server->conninfo(), "kinds");
    rig.query->open();
    struct Case {
        const char* field;
        TFieldType type;
        TFieldValue value;
    };
    const Case cases[] = {
        {"b", TFieldType::ftBoolean, std::int32_t(1)},
        {"s", TFieldType::ftSmallint, std::int32_t(-7)},
        {"i", TFieldType::ftInteger, std::int32_t(2147483647)},
        {"l", TFieldType::ftLargeint, std::int64_t(-9000000000)},
        {"r", TFieldType::ftFloat, 1.5},
        {"d", TFieldType::ftFloat, -2.25},
        {"n", TFieldType::ftFMTBcd, -1234.5},
        {"v", TFieldType::ftString, std::string("vé")},
        {"c", TFieldType::ftFixedChar, std::string("ab  ")},
        {"dt", TFieldType::ftDate, std::string("1999-12-31")},
        {"tm", TFieldType::ftTime, std::string("13:14:15.5")},
        {"ts", TFieldType::ftDateTime, std::string("2024-02-29 23:59:58")},
        {"u", TFieldType::ftString, std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {"z", TFieldType::ftInteger, std::monostate{}},
    };
    for (const Case& c : cases) {
        const TField& field = rig.query->fieldByName(c.field);
        EXPECT_EQ(field.dataType(), c.type) << c.field;
        EXPECT_EQ(rig.query->value(field), c.value) << c.field;
    }
    EXPECT_EQ(rig.query->fieldByName("v").size(), 20);
    EXPECT_EQ(rig.query->fieldByName("t").dataType(), TFieldType::ftMemo);
    EXPECT_EQ(rig.text("t"), "long text");
    EXPECT_EQ(rig.text("j"), "{\"a\": 1}");
    EXPECT_EQ(rig.query->fieldByName("x").dataType(), TFieldType::ftBlob);
    EXPECT_EQ(rig.text("x"), std::string("\0\xff", 2)); // binary, not hex text
}

TEST_F(PgStore, RowsComeInPacketsOfTenFromAReadOnlyCursor) {
    const int fetchesBefore = server->logCount("FETCH 10 FROM \"SQLQImageTable\"");
    PgRig rig(server->conninfo());
    rig.query->open();
    EXPECT_EQ(rig.query->recordCount(), 10);
    EXPECT_EQ(rig.text("ImageData"), "row 1");
    EXPECT_EQ(server->logCount("FETCH 10 FROM \"SQLQImageTable\""), fetchesBefore + 1);
    rig.query->last();
    EXPECT_EQ(rig.query->recordCount(), 25);
    EXPECT_EQ(rig.text("ImageData"), "row 25");
    // 10 + 10 + 5: the short packet is the last, no empty fetch follows it.
    EXPECT_EQ(server->logCount("FETCH 10 FROM \"SQLQImageTable\""), fetchesBefore + 3);
    const std::string log = server->log();
    EXPECT_THAT(log, HasSubstr("BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"));
    EXPECT_THAT(log, HasSubstr("DECLARE \"SQLQImageTable\" NO SCROLL CURSOR FOR Select * from "
                               "tblImageData"));
    rig.root.reset();
    EXPECT_THAT(server->log().substr(log.size()), HasSubstr("ROLLBACK"));
}

TEST_F(PgStore, TheNextPacketIsFetchedAheadWithTheStatementsOfABrowseInTheirOrder) {
    // Record by record across two packet edges: the server runs what it ran when each FETCH
    // waited for its Next, in the same order, and only the record set's fetch hands rows over.
    const char* fetch = "FETCH 10 FROM \"SQLQImageTable\"";
    const std::size_t logBefore = server->log().size();
    PgRig rig(server->conninfo());
    rig.query->open();
    const int pid = PQbackendPID(rig.connection->handle());
    for (int recNo = 2; recNo <= 25; ++recNo) {
        rig.query->next();
        ASSERT_EQ(rig.query->recNo(), recNo);
        EXPECT_EQ(rig.query->recordCount(), std::min((recNo + 9) / 10 * 10, 25)) << recNo;
        EXPECT_EQ(rig.text("ImageData"), "row " + std::to_string(recNo));
        // From the eighth record of a full packet on, the next packet's FETCH is on its way.
        const bool ahead = recNo <= 20 && (recNo - 1) % 10 >= 7;
        EXPECT_EQ(rig.query->fetchingAhead(), ahead) << recNo;
        if (recNo == 8 || recNo == 18) {
            rig.connection->settle(); // the server has run it, before any Next asks for it
            const std::vector<std::string> sent = statementsOf(*server, pid, logBefore);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), fetch), recNo / 10 + 2) << recNo;
        }
    }
    EXPECT_TRUE(rig.query->allFetched());
    rig.root.reset();
    const std::vector<std::string> expected = {
        "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ",
        "DECLARE \"SQLQImageTable\" NO SCROLL CURSOR FOR Select * from tblImageData",
        fetch,
        "SELECT n.nspname, c.relname, a.attnum, a.attname, coalesce(a.attnum = ANY(i.indkey), "
        "false) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
        "c.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
        "AND NOT a.attisdropped LEFT JOIN pg_catalog.pg_index i ON i.indrelid = c.oid AND "
        "i.indisprimary WHERE c.oid = $1::oid ORDER BY a.attnum",
        fetch,
        fetch,
        "CLOSE \"SQLQImageTable\"",
        "ROLLBACK",
    };
    EXPECT_EQ(statementsOf(*server, pid, logBefore), expected);
}

TEST_F(PgStore, AnErrorOfTheFetchSentAheadIsRaisedAtTheFetchAsEver) {
    const std::string failing = "SELECT n AS keyImage, 10 / (15 - n) AS ImageType FROM "
                                "generate_series(1, 25) n";
    // What the record set says when that very FETCH fails as the fetch sends it.
    std::string asEver;
    {
        PgRig rig(server->conninfo(), "", failing);
        rig.query->open();
        try {
            rig.query->moveTo(15);
            FAIL() << "fetched past row 14";
        } catch (const EDatabaseError& e) {
            asEver = e.message();
        }
    }
    EXPECT_THAT(asEver, HasSubstr("division by zero (SQLSTATE 22012)"));
    PgRig rig(server->conninfo(), "", failing);
    rig.query->open();
    for (int recNo = 2; recNo <= 10; ++recNo)
        ASSERT_NO_THROW(rig.query->next()) << recNo;
    ASSERT_TRUE(rig.query->fetchingAhead());
    rig.connection->settle(); // the failure is in: still nothing is raised
    EXPECT_EQ(rig.query->recNo(), 10);
    EXPECT_EQ(rig.query->recordCount(), 10);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            rig.query->next();
            ADD_FAILURE() << "moved past the packet";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), asEver);
        }
        EXPECT_EQ(rig.query->recNo(), 10);
        EXPECT_EQ(rig.query->recordCount(), 10);
    }
    EXPECT_NO_THROW(rig.root.reset());
}

TEST_F(PgStore, ARefreshOrACloseDropsTheFetchSentAhead) {
    // Row 11 waits for an advisory lock that another session holds: the FETCH sent ahead stays
    // on its way until that session lets go.
    HeldUpFetch held(*server, 4711);
    PgRig& rig = held.rig;
    const std::string& waiting = held.waiting;
    const int pid = held.pid;
    const std::size_t logBefore = server->log().size();
    ASSERT_NO_FATAL_FAILURE(held.holdUp());
    std::thread letGo([&] { held.letGo(); });
    rig.query->refresh(); // waits for the FETCH on its way and drops its rows
    letGo.join();
    EXPECT_FALSE(rig.query->fetchingAhead());
    EXPECT_EQ(rig.query->recNo(), 1);
    EXPECT_EQ(rig.query->recordCount(), 10);
    rig.query->moveTo(11);
    EXPECT_EQ(rig.query->recordCount(), 20);
    EXPECT_EQ(rig.query->value(rig.query->fieldByName("keyImage")), TFieldValue(std::int32_t(11)));
    EXPECT_EQ(rig.query->value(rig.query->fieldByName("ImageType")), TFieldValue(std::int32_t(0)));
    const std::vector<std::string> expected = {
        "FETCH 10 FROM \"SQLQImageTable\"", // sent ahead, dropped by the refresh
        "CLOSE \"SQLQImageTable\"",
        "DECLARE \"SQLQImageTable\" NO SCROLL CURSOR FOR " + waiting,
        "FETCH 10 FROM \"SQLQImageTable\"",
        "FETCH 10 FROM \"SQLQImageTable\"",
    };
    EXPECT_EQ(statementsOf(*server, pid, logBefore), expected);
    // Closing with a FETCH sent ahead: the rows after go with it, the cursor is closed.
    rig.query->moveTo(18);
    ASSERT_TRUE(rig.query->fetchingAhead());
    rig.query->close();
    EXPECT_FALSE(rig.query->fetchingAhead());
    EXPECT_EQ(statementsOf(*server, pid, logBefore).back(), "CLOSE \"SQLQImageTable\"");
    rig.query->open();
    EXPECT_EQ(rig.query->recordCount(), 10);
}

TEST_F(PgStore, ClosingDoesNotWaitForTheFetchSentAhead) {
    // The FETCH sent ahead is held up on the server for as long as another session keeps a
    // lock; the connection closes meanwhile, and the close ends without it.
    HeldUpFetch held(*server, 4712);
    PgRig& rig = held.rig;
    ASSERT_NO_FATAL_FAILURE(held.holdUp());
    EXPECT_NO_THROW(rig.connection->disconnect()); // would wait for the lock, were it waited for
    EXPECT_FALSE(rig.connection->connected());
    EXPECT_FALSE(rig.query->active());
    const std::string gone =
        "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(held.pid);
    while (held.locker.value(gone) != "0")
        std::this_thread::yield(); // the server ends the session it was serving
    held.letGo();
    // Opened again, it browses as ever.
    rig.query->open();
    rig.query->moveTo(12);
    EXPECT_EQ(rig.query->recordCount(), 20);
}

TEST_F(PgStore, AStatementWhileTheFetchIsOnItsWayWaitsForItAndLeavesItHeld) {
    const std::size_t logBefore = server->log().size();
    PgRig rig(server->conninfo());
    rig.query->setBlobBudget(0); // every picture of an earlier packet is read again by key
    rig.query->open();
    const int pid = PQbackendPID(rig.connection->handle());
    rig.query->moveTo(18);
    ASSERT_TRUE(rig.query->fetchingAhead());
    rig.query->moveTo(3); // a re-read by key on the connection the FETCH is on
    EXPECT_EQ(rig.text("ImageData"), "row 3");
    EXPECT_EQ(countRows(*rig.connection, "tblimagedata"), 25); // the catalog's statements too
    EXPECT_TRUE(rig.query->fetchingAhead());
    EXPECT_EQ(rig.query->recordCount(), 20);
    rig.query->moveTo(21);
    EXPECT_EQ(rig.query->recordCount(), 25);
    EXPECT_EQ(rig.text("ImageData"), "row 21");
    // Three packets, each fetched once: the third ahead, before the re-read, and taken after.
    std::vector<std::string> sent = statementsOf(*server, pid, logBefore);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FETCH 10 FROM \"SQLQImageTable\""), 3);
    const auto reread = std::find_if(sent.begin(), sent.end(), [](const std::string& s) {
        return s.starts_with("SELECT \"imagedata\" FROM");
    });
    ASSERT_NE(reread, sent.end());
    EXPECT_EQ(*std::prev(reread), "FETCH 10 FROM \"SQLQImageTable\"");
}

TEST_F(PgStore, TheTransactionRefusesWrites) {
    PgRig rig(server->conninfo());
    rig.query->open();
    try {
        rig.connection->execute("UPDATE tblImageData SET ImageType = 9");
        FAIL() << "the write went through";
    } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.message(), HasSubstr("read-only transaction"));
        EXPECT_THAT(e.message(), HasSubstr("SQLSTATE 25006"));
    }
}

TEST_F(PgStore, ATableNameIsQuotedAsAnIdentifier) {
    PgRig rig(server->conninfo(), "odd \"name");
    rig.query->open();
    EXPECT_EQ(rig.text("pic"), "odd");
    PgRig missing(server->conninfo(), "tblImageData; DROP TABLE tblImageData");
    try {
        missing.query->open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.message(), HasSubstr("does not exist"));
        EXPECT_THAT(e.message(), HasSubstr("SQLSTATE 42P01"));
    }
    PgRig still(server->conninfo());
    EXPECT_NO_THROW(still.query->open());
}

TEST_F(PgStore, PicturesWithAKeyAreReadAgainFromTheSnapshot) {
    server->exec("CREATE TABLE reread (id integer PRIMARY KEY, pic bytea);"
                 "INSERT INTO reread SELECT n, convert_to(repeat('p' || n, 1000), 'UTF8') "
                 "FROM generate_series(1, 12) n");
    PgRig rig(server->conninfo(), "reread");
    rig.query->setBlobBudget(0);
    rig.query->open();
    ASSERT_TRUE(rig.query->leavesBlobsInTable());
    EXPECT_LT(rig.query->valueBytesHeld(), 1000u); // not 10 pictures of 2000 bytes
    const auto picture = [](int n) {
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s += "p" + std::to_string(n);
        return s;
    };
    const char* reread = "SELECT \"pic\" FROM \"public\".\"reread\" WHERE \"id\" = $1";
    // A row of the packet last fetched gives the packet's bytes: nothing is read again.
    rig.query->next();
    rig.query->next();
    EXPECT_EQ(rig.text("pic"), picture(3));
    EXPECT_EQ(server->logCount(reread), 0);
    // Another session changes the row: the transaction's snapshot still reads the bytes fetched.
    server->exec("UPDATE reread SET pic = 'changed' WHERE id = 3");
    rig.query->last(); // the next packet
    EXPECT_EQ(rig.text("pic"), picture(12));
    rig.query->moveTo(3);
    EXPECT_EQ(rig.text("pic"), picture(3));
    EXPECT_EQ(server->logCount(reread), 1);
    // A view names no table row: its bytes are held.
    PgRig view(server->conninfo(), "images_view");
    view.query->open();
    EXPECT_FALSE(view.query->leavesBlobsInTable());
    EXPECT_EQ(view.text("ImageData"), "row 1");
}

TEST_F(PgStore, LargeObjectsAreReadByObject) {
    server->exec("CREATE TABLE lobs (id int PRIMARY KEY, pic oid);"
                 "INSERT INTO lobs VALUES (1, lo_from_bytea(0, convert_to(repeat('L', 300000), "
                 "'UTF8'))), (2, NULL), (3, 4242424)");
    PgRig rig(server->conninfo(), "lobs");
    rig.query->setBlobBudget(0);
    rig.query->open();
    EXPECT_EQ(rig.query->fieldByName("pic").dataType(), TFieldType::ftBlob);
    EXPECT_LT(rig.query->valueBytesHeld(), 300000u); // the fetch kept only length and CRC-32
    EXPECT_EQ(rig.text("pic"), std::string(300000, 'L'));
    EXPECT_EQ(server->logCount("SELECT pg_catalog.lo_open($1::oid, 262144)"), 2); // fetch, read
    rig.query->next();
    EXPECT_EQ(rig.query->value(rig.query->fieldByName("pic")), TFieldValue());
    // An oid that names no object: an error for that record only, the transaction goes on.
    rig.query->next();
    try {
        rig.text("pic");
        FAIL() << "read a missing object";
    } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.message(), HasSubstr("names no large object (4242424)"));
    }
    rig.query->first();
    EXPECT_EQ(rig.text("pic"), std::string(300000, 'L'));
}

TEST_F(PgStore, ALargeObjectTheRoleMayNotReadIsThatRecordsErrorOnly) {
    // Twelve objects, the second and the eleventh (in the next packet) kept from the reader.
    server->exec("CREATE ROLE lobreader LOGIN;"
                 "CREATE TABLE lobguard (id int PRIMARY KEY, pic oid);"
                 "INSERT INTO lobguard SELECT n, lo_from_bytea(0, convert_to('object ' || n, "
                 "'UTF8')) FROM generate_series(1, 12) n;"
                 "GRANT SELECT ON lobguard TO lobreader;"
                 "DO $$ DECLARE o oid; BEGIN FOR o IN SELECT pic FROM lobguard WHERE id NOT IN "
                 "(2, 11) LOOP EXECUTE format('GRANT SELECT ON LARGE OBJECT %s TO lobreader', o); "
                 "END LOOP; END $$");
    for (const bool onDemand : {true, false}) {
        SCOPED_TRACE(onDemand ? "read on demand" : "read at the fetch");
        PgRig rig(server->conninfo("lobreader"), "lobguard");
        rig.query->setReadBlobsOnDemand(onDemand);
        rig.query->open();
        for (int id = 1; id <= 12; ++id) {
            EXPECT_EQ(rig.query->recNo(), id);
            if (id == 2 || id == 11) {
                try {
                    rig.text("pic");
                    ADD_FAILURE() << "read object " << id;
                } catch (const EDatabaseError& e) {
                    EXPECT_THAT(e.message(), HasSubstr("permission denied for large object"));
                    EXPECT_THAT(e.message(), HasSubstr("SQLSTATE 42501"));
                }
            } else {
                EXPECT_EQ(rig.text("pic"), "object " + std::to_string(id));
            }
            rig.query->next();
        }
        EXPECT_EQ(rig.query->recordCount(), 12);
        // The catalog's sample reads the heads the role may read and goes on past the others.
        const std::vector<TValueSample> samples =
            sampleColumn(*rig.connection, "lobguard", "pic", 12, 4);
        ASSERT_EQ(samples.size(), 12u);
        EXPECT_EQ(samples[0].head, "obje");
        EXPECT_EQ(samples[0].length, 8);
        EXPECT_EQ(samples[1].storage, TStorageClass::Blob);
        EXPECT_EQ(samples[1].head, "");
        EXPECT_EQ(samples[11].length, 9);
        rig.query->first();
        EXPECT_EQ(rig.text("pic"), "object 1");
    }
}

TEST_F(PgStore, ATableOfAnotherSchemaIsNamedSchemaDotTable) {
    server->exec("CREATE SCHEMA pics; CREATE SCHEMA \"Odd Schema\"; CREATE SCHEMA a;"
                 "CREATE TABLE pics.photos (id int PRIMARY KEY, pic bytea);"
                 "INSERT INTO pics.photos VALUES (1, 'in pics');"
                 "CREATE TABLE \"Odd Schema\".\"x.y\" (id int PRIMARY KEY, pic bytea);"
                 "INSERT INTO \"Odd Schema\".\"x.y\" VALUES (1, 'odd schema');"
                 "CREATE TABLE a.b (id int PRIMARY KEY, pic bytea);"
                 "INSERT INTO a.b VALUES (1, 'a then b');"
                 "CREATE TABLE public.\"a.b\" (id int PRIMARY KEY, pic bytea);"
                 "INSERT INTO public.\"a.b\" VALUES (1, 'dotted name');"
                 "CREATE TABLE pics.lobs (id int PRIMARY KEY, pic oid);"
                 "INSERT INTO pics.lobs VALUES (1, lo_from_bytea(0, 'GIF89a....'))");
    struct Case {
        const char* table;
        const char* picture;
    };
    const Case cases[] = {
        {"pics.photos", "in pics"},
        {"Odd Schema.x.y", "odd schema"}, // split at the first dot that names a relation
        {"a.b", "dotted name"},           // the table of that very name comes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        PgRig rig(server->conninfo(), c.table);
        rig.query->setBlobBudget(0);
        rig.query->open();
        EXPECT_TRUE(rig.query->leavesBlobsInTable());
        EXPECT_EQ(rig.text("pic"), c.picture); // read again by key, from that table
        EXPECT_EQ(countRows(*rig.connection, c.table), 1);
        EXPECT_EQ(readColumns(*rig.connection, c.table).size(), 2u);
    }
    EXPECT_THAT(server->log(), HasSubstr("FOR SELECT * FROM \"Odd Schema\".\"x.y\""));
    EXPECT_THAT(server->log(), HasSubstr("FOR SELECT * FROM \"a.b\""));
    // Large objects of a table of another schema are sampled for the catalog.
    PgRig lobs(server->conninfo(), "pics.lobs");
    lobs.query->open();
    const std::vector<TValueSample> samples =
        sampleColumn(*lobs.connection, "pics.lobs", "pic", 5, 6);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].head, "GIF89a");
    EXPECT_EQ(samples[0].length, 10);
    for (const char* missing : {"nope.photos", "pics.photos; DROP TABLE pics.photos", "pics."}) {
        SCOPED_TRACE(missing);
        PgRig rig(server->conninfo(), missing);
        try {
            rig.query->open();
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_THAT(e.message(), HasSubstr("does not exist"));
            EXPECT_THAT(e.message(), HasSubstr("SQLSTATE 42P01"));
        }
    }
    PgRig still(server->conninfo(), "pics.photos");
    still.query->open();
    EXPECT_EQ(still.text("pic"), "in pics");
}

TEST_F(PgStore, TheCatalogNamesEveryRelationTheRoleMayReadAsATableNameTakesIt) {
    server->exec("CREATE ROLE listreader LOGIN;"
                 "CREATE SCHEMA shelf; CREATE SCHEMA closed;"
                 "CREATE TABLE shelf.prints (id int PRIMARY KEY, pic bytea);"
                 "INSERT INTO shelf.prints VALUES (1, 'on the shelf');"
                 "CREATE VIEW shelf.prints_view AS SELECT * FROM shelf.prints;"
                 "CREATE TABLE shelf.locked (id int PRIMARY KEY, pic bytea);"
                 "CREATE TABLE closed.inside (id int PRIMARY KEY, pic bytea);"
                 "CREATE TABLE public.open_pics (id int PRIMARY KEY, pic bytea);"
                 "CREATE TABLE public.kept_back (id int PRIMARY KEY, pic bytea);"
                 "GRANT USAGE ON SCHEMA shelf TO listreader;"
                 "GRANT SELECT ON shelf.prints, shelf.prints_view, shelf.locked, closed.inside, "
                 "public.open_pics TO listreader;"
                 "REVOKE SELECT ON shelf.locked FROM listreader;");
    PgRig rig(server->conninfo("listreader"), "shelf.prints");
    rig.query->open();
    std::vector<std::string> names;
    for (const TCatalogTable& table : readTables(*rig.connection)) {
        names.push_back(table.name);
        // Every name listed opens, and its rows can be counted: none stops the survey.
        EXPECT_NO_THROW(countRows(*rig.connection, table.name)) << table.name;
        EXPECT_EQ(table.view, table.name == "shelf.prints_view") << table.name;
    }
    using testing::Contains;
    using testing::Not;
    EXPECT_THAT(names, Contains("open_pics"));    // on the search path: its name alone
    EXPECT_THAT(names, Contains("shelf.prints")); // another schema: schema.name
    EXPECT_THAT(names, Contains("shelf.prints_view"));
    EXPECT_THAT(names, Not(Contains("kept_back"))); // no SELECT for this role
    EXPECT_THAT(names, Not(Contains("shelf.locked")));
    EXPECT_THAT(names, Not(Contains("closed.inside"))); // no USAGE on its schema
    for (const std::string& name : names)
        EXPECT_EQ(name.rfind("pg_", 0), std::string::npos) << name;
    EXPECT_EQ(rig.text("pic"), "on the shelf");
}

TEST_F(PgStore, ThePasswordComesFromLibpqsSourcesOrThePrompt) {
    const std::size_t logBefore = server->log().size();
    // Given in the connection string: refused before anything is sent.
    PgRig given(server->uri("pwuser") + "&password=secret%20pw");
    try {
        given.connection->connect();
        FAIL() << "connected";
    } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.message(), HasSubstr("A password in the connection string is refused"));
        EXPECT_THAT(e.message(), testing::Not(HasSubstr("secret")));
    }
    unsetenv("PGPASSWORD");
    const std::string passfile = server->folder() + "/pgpass";
    setenv("PGPASSFILE", passfile.c_str(), 1); // not there yet
    {
        PgRig none(server->conninfo("pwuser"));
        EXPECT_THROW(none.connection->connect(), EDatabaseError);
        PgRig asked(server->conninfo("pwuser"));
        std::string shown;
        asked.connection->setPasswordPrompt([&](const std::string& name) {
            shown = name;
            return std::optional<std::string>("secret pw");
        });
        asked.connection->connect();
        EXPECT_TRUE(asked.connection->connected());
        EXPECT_EQ(shown, "pwuser@" + server->folder() + "/postgres");
    }
    {
        std::ofstream(passfile) << server->folder() << ":5432:postgres:pwuser:secret pw\n";
        chmod(passfile.c_str(), 0600);
        PgRig fromFile(server->conninfo("pwuser"));
        fromFile.connection->setPasswordPrompt([](const std::string&) {
            ADD_FAILURE() << "asked although the password file has it";
            return std::optional<std::string>();
        });
        fromFile.connection->connect();
        EXPECT_TRUE(fromFile.connection->connected());
    }
    unsetenv("PGPASSFILE");
    EXPECT_THAT(server->log().substr(logBefore), testing::Not(HasSubstr("secret")));
}

TEST_F(PgStore, AKilledServerIsAClearErrorMidBrowse) {
    PgServer own;
    own.exec("CREATE TABLE tblImageData (keyImage int PRIMARY KEY, ImageType int, "
             "ImageData bytea);"
             "INSERT INTO tblImageData SELECT n, 0, 'x' FROM generate_series(1, 25) n");
    PgRig rig(own.conninfo());
    rig.query->open();
    own.kill();
    for (int i = 1; i < 10; ++i)
        rig.query->next(); // within the packet fetched
    EXPECT_EQ(rig.query->recNo(), 10);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            rig.query->next();
            FAIL() << "moved past the packet";
        } catch (const EDatabaseError& e) {
            EXPECT_THAT(e.message(), HasSubstr("The connection to the server was lost"));
        }
    }
    EXPECT_EQ(rig.query->recNo(), 10);
    EXPECT_NO_THROW(rig.root.reset());
}

} // namespace
