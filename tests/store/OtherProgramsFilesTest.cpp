// Databases as other programs leave them: virtual tables whose modules run statements of their
// own, names that SQLite would read as URIs, and a journal left by a writer that was killed.
// Each is connected, read and closed as the viewer does it; the file is never written.
#include "StoreRig.h"
#include "core/Errors.h"
#include "store/Catalog.h"
#include "store/DatabaseHandle.h"
#include "store/DatabasePath.h"
#include "store/sqlite3dyn.h"

#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;
using fixtures::filesUnder;
using storetest::OtherProcess;
using storetest::StoreRig;
namespace fs = std::filesystem;

namespace {

struct VirtualTable {
    const char* module;
    const char* create; // makes and fills the virtual table `n`
    const char* query;  // a query the module answers with statements it prepares itself
};

const VirtualTable kVirtualTables[] = {
    {"fts3", "CREATE VIRTUAL TABLE n USING fts3(b); INSERT INTO n VALUES('red green'),('blue')",
     "SELECT rowid FROM n WHERE n MATCH 'red'"},
    {"fts4", "CREATE VIRTUAL TABLE n USING fts4(b); INSERT INTO n VALUES('red green'),('blue')",
     "SELECT rowid FROM n WHERE n MATCH 'red'"},
    {"fts5", "CREATE VIRTUAL TABLE n USING fts5(b); INSERT INTO n VALUES('red green'),('blue')",
     "SELECT rowid FROM n WHERE n MATCH 'red'"},
    {"rtree",
     "CREATE VIRTUAL TABLE n USING rtree(id, x0, x1, y0, y1); "
     "INSERT INTO n VALUES(1, 0, 1, 0, 1), (2, 5, 6, 5, 6)",
     "SELECT id FROM n WHERE x0 < 2 AND y1 > 0"},
};

// The viewer, --list and the export tool all close a connection that has read such a table:
// the module's own statements are SQLite's to finalise, and closing must neither crash nor
// fail. Run on the viewer's table, on the virtual table itself, and after the catalog read.
TEST(OtherProgramsFiles, VirtualTablesCloseCleanly) {
    for (const VirtualTable& c : kVirtualTables) {
        SCOPED_TRACE(c.module);
        fixtures::TempDir dir;
        const fs::path db = dir / "db";
        fixtures::writeImageDatabase(db, fixtures::numberedRows(3));
        fixtures::execSql(db, c.create);
        const Bytes before = fixtures::readFile(db);
        for (const char* sql : {"Select * from tblImageData", "Select * from n"}) {
            SCOPED_TRACE(sql);
            StoreRig rig(db, sql);
            rig.open();
            rig.query->last();
            EXPECT_FALSE(rig.connection->rowQuery(c.query).empty());
            EXPECT_GE(readTables(*rig.connection).size(), 2u);
            // Disconnecting and connecting again works the same.
            rig.connection->disconnect();
            EXPECT_FALSE(rig.connection->connected());
            rig.query->open();
            EXPECT_FALSE(rig.connection->rowQuery(c.query).empty());
            rig.destroy();
            EXPECT_EQ(sqlite3dyn::useCount(), 0);
        }
        EXPECT_EQ(fixtures::readFile(db), before);
    }
}

// The close relies on the record set and the catalog leaving no statement of theirs behind.
TEST(OtherProgramsFiles, OwnComponentsLeaveNoStatementOpen) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(25));
    StoreRig rig(dir / "db");
    rig.open();
    rig.query->last();
    rig.query->first();
    EXPECT_EQ(rig.imageText(), "row 1"); // read again from the table
    readColumns(*rig.connection, "tblImageData");
    sampleColumn(*rig.connection, "tblImageData", "ImageData", 10, 4);
    rig.query->close();
    EXPECT_EQ(sqlite3_next_stmt(rig.connection->handle(), nullptr), nullptr);
    rig.destroy();
}

/// Works in `dir` until it ends, as a program started there would.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

// A name is the file's name, exactly as written: SQLite reads "file:" names as URIs (with
// "?" options, "#" fragments and "%" escapes) and ":memory:" as a database in memory. Where
// the URI names another file, a decoy is put there; nothing may be opened or made but the file.
TEST(OtherProgramsFiles, NamesAreFileNamesAsWritten) {
    fixtures::TempDir dir;
    const fs::path decoyFolder = dir / "decoy";
    struct Case {
        std::string name;
        std::string decoy; // what the name means as a URI, relative to the working folder
    };
    const Case cases[] = {
        {"file:pics.mjf", ""}, // as a URI: pics.mjf, which it would make
        {"file:pics.mjf", "pics.mjf"},
        {"file:p%69cs.mjf", "pics.mjf"},
        {"file:pics.mjf?mode=ro&cache=shared", "pics.mjf"},
        {"file:pics.mjf?mode=memory", ""},
        {"file:pics#1.mjf", "pics"},
        {"file://" + (decoyFolder / "pics.mjf").string(), (decoyFolder / "pics.mjf").string()},
        {"file:///" + (decoyFolder / "pics.mjf").string(), (decoyFolder / "pics.mjf").string()},
        {":memory:", ""},
        {"pics?.mjf#1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = dir / "work";
        fs::remove_all(work);
        fs::remove_all(decoyFolder);
        fs::create_directories(work);
        fs::create_directories(decoyFolder);
        const fs::path real = work / c.name; // "file://..." is a folder "file:" and a path in it
        fs::create_directories(real.parent_path());
        fixtures::writeImageDatabase(real, fixtures::numberedRows(2));
        if (!c.decoy.empty())
            fixtures::execSql(fs::path(c.decoy).is_absolute() ? fs::path(c.decoy) : work / c.decoy,
                              "CREATE TABLE decoy (x)");
        const auto before = filesUnder(dir.path());
        {
            WorkingFolder in(work);
            TSQLite3Connection db;
            db.setDatabaseName(literalDatabaseName(c.name));
            const TResultRows tables =
                db.rowQuery("SELECT name FROM sqlite_master WHERE type = 'table'");
            EXPECT_EQ(tables, TResultRows{{"tblImageData"}});
            EXPECT_EQ(db.rowQuery("SELECT count(*) FROM tblImageData"), TResultRows{{"2"}});
            db.disconnect();
        }
        EXPECT_EQ(filesUnder(dir.path()), before) << "a file was made or changed";
    }
}

/// A database of 200 pictures of 3000 bytes.
void writeLargeDatabase(const fs::path& db) {
    fixtures::writeImageDatabase(db, {});
    fixtures::execSql(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < 200) INSERT INTO tblImageData SELECT x, 0, "
                          "randomblob(3000) FROM c");
}

/// Kills a writer part way through a transaction too big for its cache: its changes are in the
/// database file, the old pages in the journal, which the next connection rolls back.
void leaveHotJournal(const fs::path& db) {
    OtherProcess writer(db, "PRAGMA cache_size = 2; BEGIN; "
                            "UPDATE tblImageData SET ImageData = randomblob(3000)");
    ASSERT_EQ(writer.result(), "ok");
    ASSERT_TRUE(writer.kill());
}

/// The bytes of the database and its journal (empty when missing).
struct Files {
    Bytes database, journal;
    bool journalExists = false;
    explicit Files(const fs::path& db) : database(fixtures::readFile(db)) {
        const fs::path j = db.string() + "-journal";
        journalExists = fs::exists(j);
        if (journalExists)
            journal = fixtures::readFile(j);
    }
    bool operator==(const Files&) const = default;
};

// A hot journal is refused before SQLite can roll it back: the error names the journal and
// says how to recover it; the database and the journal stay byte for byte. Journals that are
// not hot (a live writer's, a zeroed or emptied one) do not keep the database from opening.
TEST(OtherProgramsFiles, AHotJournalIsRefusedAndKept) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& db);
        bool refused;
    };
    const Case cases[] = {
        {"a writer killed mid-transaction", leaveHotJournal, true},
        {"the same beside an emptied database",
         [](const fs::path& db) {
             leaveHotJournal(db);
             fs::resize_file(db, 0); // SQLite would delete the journal
         },
         true},
        {"a journal whose header was zeroed (persist mode)",
         [](const fs::path& db) {
             fixtures::execSql(db, "PRAGMA journal_mode = PERSIST; UPDATE tblImageData SET "
                                   "ImageType = 1");
         },
         false},
        {"a journal cut to nothing (truncate mode)",
         [](const fs::path& db) {
             fixtures::execSql(db, "PRAGMA journal_mode = TRUNCATE; UPDATE tblImageData SET "
                                   "ImageType = 1");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const fs::path db = dir / "pics.mjf";
        writeLargeDatabase(db);
        const Bytes original = fixtures::readFile(db);
        c.make(db);
        const Files before(db);
        ASSERT_TRUE(before.journalExists);
        StoreRig rig(db);
        try {
            rig.open();
            EXPECT_FALSE(c.refused) << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(c.refused) << e.message();
            EXPECT_EQ(e.message(), "SQLite3Connection1 : the database has a hot journal \"" +
                                       fs::canonical(db).string() +
                                       "-journal\": a program stopped part way through "
                                       "writing it. Nothing was changed: open the database once "
                                       "with the program that wrote it (or with sqlite3) to "
                                       "recover it, then open it here again");
            EXPECT_FALSE(rig.connection->connected());
        }
        rig.destroy();
        EXPECT_TRUE(Files(db) == before) << "the database or its journal changed";
        if (c.refused && before.database.size() == original.size()) {
            // The advice holds: a connection that may write rolls the journal back.
            EXPECT_NE(before.database, original);
            fixtures::execSql(db, "SELECT count(*) FROM tblImageData");
            EXPECT_EQ(fixtures::readFile(db), original);
            EXPECT_FALSE(fs::exists(db.string() + "-journal"));
        }
    }
    // Opened through a symbolic link, the database's journal is the one beside the file the
    // link names, as SQLite takes it.
    fixtures::TempDir dir;
    const fs::path db = dir / "pics.mjf";
    writeLargeDatabase(db);
    leaveHotJournal(db);
    fs::create_symlink(db, dir / "link.mjf");
    const Files before(db);
    StoreRig rig(dir / "link.mjf");
    try {
        rig.open();
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.message().find("\"" + fs::canonical(db).string() + "-journal\""),
                  std::string::npos)
            << e.message();
    }
    rig.destroy();
    EXPECT_TRUE(Files(db) == before) << "the database or its journal changed";
}

// Below the check at connect, the database handle itself never lets SQLite roll a journal back
// or drop it, should a journal turn hot after that check: the read fails instead.
TEST(OtherProgramsFiles, TheHandleNeverRollsAJournalBack) {
    struct Case {
        const char* what;
        bool emptied; // a journal beside an empty database is deleted, not rolled back
        int rc;
    };
    const Case cases[] = {{"a hot journal", false, SQLITE_CANTOPEN},
                          {"beside an emptied database", true, SQLITE_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const fs::path db = dir / "pics.mjf";
        writeLargeDatabase(db);
        leaveHotJournal(db);
        if (c.emptied)
            fs::resize_file(db, 0);
        const Files before(db);
        {
            TDatabaseHandle handle(sqlite3dyn::kLibraryName);
            ASSERT_EQ(handle.open(db.string()), SQLITE_OK);
            EXPECT_EQ(sqlite3dyn::api().sqlite3_exec(handle.get(),
                                                     "SELECT count(*) FROM tblImageData", nullptr,
                                                     nullptr, nullptr),
                      c.rc)
                << handle.errorMessage();
            EXPECT_EQ(handle.close(), SQLITE_OK);
        }
        EXPECT_TRUE(Files(db) == before) << "the database or its journal changed";
    }
    // Its own write transactions still make, commit and delete their journal (the benchmarks
    // write their fixtures so).
    fixtures::TempDir dir;
    const fs::path db = dir / "new.db";
    TDatabaseHandle handle(sqlite3dyn::kLibraryName);
    ASSERT_EQ(handle.open(db.string()), SQLITE_OK);
    EXPECT_EQ(sqlite3dyn::api().sqlite3_exec(handle.get(),
                                             "CREATE TABLE t (x); INSERT INTO t VALUES (1)",
                                             nullptr, nullptr, nullptr),
              SQLITE_OK)
        << handle.errorMessage();
    EXPECT_EQ(handle.close(), SQLITE_OK);
    EXPECT_FALSE(fs::exists(db.string() + "-journal"));
    fixtures::execSql(db, "INSERT INTO t SELECT x + 1 FROM t"); // a valid database
}

// A writer still at work holds the RESERVED lock: its journal is not hot, and the database
// opens as it did, with the rows as they were before the writer began.
TEST(OtherProgramsFiles, ALiveWritersJournalIsNotHot) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pics.mjf";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(3));
    OtherProcess writer(db, "BEGIN IMMEDIATE; UPDATE tblImageData SET ImageData = 'changed'");
    ASSERT_EQ(writer.result(), "ok");
    const Files before(db);
    ASSERT_TRUE(before.journalExists);
    StoreRig rig(db);
    rig.open();
    EXPECT_EQ(rig.imageText(), "row 1");
    rig.destroy();
    EXPECT_TRUE(Files(db) == before);
    EXPECT_TRUE(writer.finish());
}

} // namespace
