// The store built from the stored window definition: deferred activation, the statements sent
// over a whole run, start-up failures, shutdown order and the database file left as it was.

#include "StoreRig.h"
#include "core/ClassRegistry.h"
#include "core/DefinitionReader.h"
#include "core/Errors.h"
#include "store/StoreClasses.h"
#include "store/sqlite3dyn.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>

using namespace blobview;
using storetest::StatementTrace;

namespace {

/// The connection of the stored definition, tracing its statements from the moment it opens.
class TTracedConnection : public TSQLite3Connection {
public:
    using TSQLite3Connection::TSQLite3Connection;
    static inline StatementTrace* trace = nullptr;
    void loaded() override {
        TSQLite3Connection::loaded();
        if (trace && handle())
            trace->install(handle());
    }
};

/// The main window's store components, read from the stored definition as the program reads it,
/// with the database named for this run (an empty name keeps the stored one).
struct StoredStore {
    explicit StoredStore(const std::string& databaseName) {
        registerStoreClasses(registry);
        TClassInfo form;
        form.className = "TForm1";
        for (const char* s : {"Left", "Height", "Top", "Width", "Caption", "ClientHeight",
                              "ClientWidth", "DesignerVersion"})
            form.ignored(s);
        registry.add(form);
        TClassInfo connection = *registry.find("TSQLite3Connection");
        connection.create = [](TComponent* owner) { return new TTracedConnection(owner); };
        registry.add(connection);
        TValue name;
        name.type = TValue::Type::String;
        name.text = databaseName;
        if (!databaseName.empty())
            overrides = {{"SQLite3Connection1.DatabaseName", name}};
    }
    ~StoredStore() { TTracedConnection::trace = nullptr; }

    /// Reads the definition; on an error the half-built root is destroyed, as the program does.
    void build() {
        TTracedConnection::trace = &trace;
        root = std::make_unique<TComponent>();
        try {
            readComponent(*root, storetest::storedStoreDefinition(), registry, overrides);
        } catch (...) {
            root.reset();
            throw;
        }
    }
    TSQLQuery& query() const {
        return dynamic_cast<TSQLQuery&>(*root->findComponent("SQLQImageTable"));
    }

    TClassRegistry registry;
    TSettingOverrides overrides;
    StatementTrace trace;
    std::unique_ptr<TComponent> root;
};

const std::vector<std::string> kWholeRun = {"BEGIN", "PRAGMA table_info(tblImageData);",
                                            "PRAGMA index_list(tblImageData);",
                                            "Select * from tblImageData", "ROLLBACK"};

TEST(StoredDefinition, WholeRunSendsOnlyBeginQueryKeyQueriesAndRollback) {
    fixtures::TempDir dir;
    const auto db = dir / "16059.mjf";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(25));
    const auto before = fixtures::readFile(db);

    StoredStore store(db.string());
    store.build();
    TSQLQuery& q = store.query();
    // Deferred activation opened everything; the design-time field descriptions were replaced.
    EXPECT_TRUE(q.active());
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_EQ(q.sqlText().size(), 26u);
    ASSERT_EQ(q.fields().size(), 3u);
    EXPECT_EQ(q.fields()[2]->dataType(), TFieldType::ftBlob);
    EXPECT_TRUE(q.fields()[0]->isKey());
    EXPECT_EQ(q.indexName(), "DEFAULT_ORDER");

    // A run of navigation and record operations, then shutdown with an edit open.
    q.next();
    q.last();
    q.insert();
    q.setValue(q.fieldByName("imagedata"), std::make_shared<const TBytes>(storetest::bytes("x")));
    q.post();
    q.deleteRecord();
    q.first();
    q.edit();
    q.post();
    EXPECT_THROW(q.refresh(), EDatabaseError);
    q.edit();
    q.setValue(q.fieldByName("ImageData"), TFieldValue{});
    store.root.reset();

    EXPECT_EQ(store.trace.statements(), kWholeRun);
    EXPECT_EQ(fixtures::readFile(db), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "16059.mjf-journal"));
    EXPECT_FALSE(std::filesystem::exists(dir / "16059.mjf-wal"));
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
}

TEST(StoredDefinition, RefreshQueriesAgainInTheSameTransaction) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoredStore store((dir / "db").string());
    store.build();
    store.query().last();
    store.query().refresh();
    EXPECT_EQ(store.query().recNo(), 1);
    store.root.reset();
    std::vector<std::string> expected = kWholeRun;
    expected.insert(expected.end() - 1, "Select * from tblImageData");
    EXPECT_EQ(store.trace.statements(), expected);
}

// The connection opens on the remembered Connected=True only once the definition is read; a
// setting met while loading changes nothing yet.
TEST(StoredDefinition, ActivationWaitsForThePostLoadStep) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(1));
    TSQLite3Connection connection;
    connection.setDatabaseName((dir / "db").string());
    connection.setLoading();
    connection.setConnected(true);
    EXPECT_FALSE(connection.connected());
    connection.loaded();
    EXPECT_TRUE(connection.connected());
    // Connecting again loads nothing more.
    connection.connect();
    EXPECT_EQ(sqlite3dyn::useCount(), 1);
    connection.setConnected(false);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
}

struct StartupFailure {
    const char* name;
    std::function<std::string(const fixtures::TempDir&)> prepare; // returns the DatabaseName
    const char* kind;
    const char* message;
};

void PrintTo(const StartupFailure& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<StartupFailure> kStartupFailures = {
    {"MissingFolder", [](const fixtures::TempDir& d) { return (d / "missing" / "x.mjf").string(); },
     "EDatabaseError", "SQLite3Connection1 : unable to open database file"},
    {"MissingFile", [](const fixtures::TempDir& d) { return (d / "new.mjf").string(); },
     "EDatabaseError", "no such table: tblImageData"},
    {"NotADatabase",
     [](const fixtures::TempDir& d) {
         fixtures::writeFile(d / "text.mjf", fixtures::Bytes(4096, 'x'));
         return (d / "text.mjf").string();
     },
     "EDatabaseError", "file is not a database"},
    {"TableMissing",
     [](const fixtures::TempDir& d) {
         fixtures::execSql(d / "other.mjf", "CREATE TABLE other (a)");
         return (d / "other.mjf").string();
     },
     "EDatabaseError", "no such table: tblImageData"},
};

class StartupFailures : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailures, RaiseTheirMessageAndLeaveNothingBehind) {
    const StartupFailure& c = GetParam();
    fixtures::TempDir dir;
    const std::string name = c.prepare(dir);
    std::optional<fixtures::Bytes> before;
    if (std::filesystem::exists(name))
        before = fixtures::readFile(name);

    StoredStore store(name);
    try {
        store.build();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(name + "-journal"));
    if (before) {
        EXPECT_EQ(fixtures::readFile(name), *before);
    } else if (std::string(c.name) == "MissingFile") {
        EXPECT_EQ(std::filesystem::file_size(name), 0u); // created empty by the open
    }
}

INSTANTIATE_TEST_SUITE_P(Store, StartupFailures, ::testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupFailures, MissingClientLibrary) {
    try {
        sqlite3dyn::initialiseSQLite("libsqlite3-not-installed.so.0");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.message(),
                  "Can not load SQLite client library \"libsqlite3-not-installed.so.0\". "
                  "Check your installation.");
    }
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    EXPECT_EQ(sqlite3dyn::loadedName(), "");
}

// The stored name "C:\Temp\16059.mjf" itself, not overridden, lands in the temporary folder.
TEST(StoredDefinition, WindowsNameOpensInTheTemporaryFolder) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "16059.mjf", fixtures::numberedRows(2));
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", dir.path().c_str(), 1);
    StoredStore store("");
    store.build();
    const auto& connection =
        dynamic_cast<TSQLite3Connection&>(*store.root->findComponent("SQLite3Connection1"));
    EXPECT_EQ(connection.databaseName(), "C:\\Temp\\16059.mjf");
    EXPECT_EQ(std::filesystem::path(sqlite3_db_filename(connection.handle(), "main")),
              std::filesystem::canonical(dir / "16059.mjf"));
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(store.query().recordCount(), 2);
}

// Shutdown destroys the transaction first: the record set is closed (the controls hear of it),
// then ROLLBACK; the connection closes the file; the data source lets go of its controls.
TEST(Shutdown, LastCreatedFirstLeavesNoDanglingLinks) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    storetest::StoreRig rig(dir / "db");
    rig.open();
    rig.query->edit();
    rig.takeEvents();
    rig.destroy();
    EXPECT_EQ(rig.takeEvents(), "Closed");
    EXPECT_EQ(rig.link.dataSource(), nullptr);
    EXPECT_EQ(rig.trace.statements().back(), "ROLLBACK");
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
}

TEST(Shutdown, DestroyingTheConnectionFirstClosesEverythingInOrder) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    storetest::StoreRig rig(dir / "db");
    rig.open();
    rig.takeEvents();
    delete rig.connection;
    rig.connection = nullptr;
    EXPECT_EQ(rig.takeEvents(), "Closed");
    EXPECT_FALSE(rig.query->active());
    EXPECT_FALSE(rig.transaction->active());
    EXPECT_EQ(rig.query->database(), nullptr);
    EXPECT_EQ(rig.trace.statements().back(), "ROLLBACK");
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    // Opening without a connection is a clear error, not a crash.
    EXPECT_THROW(rig.query->open(), EDatabaseError);
    delete rig.source; // the record set outlives its data source
    rig.source = nullptr;
    EXPECT_EQ(rig.link.dataSource(), nullptr);
    rig.destroy();
}

// An error while tearing down is written to standard error and the teardown goes on.
TEST(Shutdown, TeardownErrorsGoToStandardError) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(1));
    storetest::StoreRig rig(dir / "db");
    rig.open();
    rig.query->close();
    rig.connection->executeDirect("ROLLBACK"); // the transaction's own ROLLBACK will fail
    ::testing::internal::CaptureStderr();
    rig.destroy();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("EDatabaseError: cannot rollback - no transaction is active"),
              std::string::npos)
        << log;
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
}

// A close that SQLite refuses (a backup still reads from the database) raises the
// connection-prefixed error; still the connection keeps no handle and no use of the library,
// and it can connect again.
TEST(Connection, RefusedCloseLeavesNoHandleAndNoLibraryUse) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    storetest::StoreRig rig(dir / "db");
    rig.open();
    sqlite3* const refused = rig.connection->handle();
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &copy), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", refused, "main");
    ASSERT_NE(backup, nullptr);
    try {
        rig.connection->disconnect();
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLite3Connection1 : unable to close due to unfinalized "
                               "statements or unfinished backups");
    }
    EXPECT_FALSE(rig.connection->connected());
    EXPECT_EQ(rig.connection->handle(), nullptr);
    EXPECT_FALSE(rig.query->active());
    EXPECT_FALSE(rig.transaction->active());
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    EXPECT_EQ(rig.trace.statements().back(), "ROLLBACK");

    rig.connection->connect();
    EXPECT_EQ(sqlite3dyn::useCount(), 1);
    rig.destroy();
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    // The refused handle is SQLite's own to close once the backup is gone.
    sqlite3_backup_finish(backup);
    EXPECT_EQ(sqlite3_close(refused), SQLITE_OK);
    sqlite3_close(copy);
}

// Execute without rows raises SQLite's own text; the row query raises it connection-prefixed.
TEST(Connection, ErrorFormsOfItsStatements) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(1));
    TSQLite3Connection connection;
    connection.setName("SQLite3Connection1");
    connection.setDatabaseName((dir / "db").string());
    connection.connect();
    try {
        connection.executeDirect("BOGUS");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "near \"BOGUS\": syntax error");
    }
    try {
        connection.rowQuery("select * from nowhere");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLite3Connection1 : no such table: nowhere");
    }
    const TResultRows rows =
        connection.rowQuery("select 1, NULL, 'a' union all select 2, 'b', NULL");
    EXPECT_EQ(rows, (TResultRows{{"1", "", "a"}, {"2", "b", ""}}));
}

// The key information: the designed table's INTEGER PRIMARY KEY has no index of its own, so it is
// noted as "$PRIMARY_KEY$"; a composite key's own index counts as the primary key index.
TEST(KeyInformation, PrimaryKeyAndIndexes) {
    fixtures::TempDir dir;
    {
        fixtures::writeImageDatabase(dir / "a", fixtures::numberedRows(1));
        storetest::StoreRig rig(dir / "a");
        rig.open();
        ASSERT_EQ(rig.query->indexDefs().size(), 1u);
        EXPECT_EQ(rig.query->indexDefs()[0].name, "$PRIMARY_KEY$");
        EXPECT_TRUE(rig.query->indexDefs()[0].primary);
        EXPECT_TRUE(rig.query->fieldByName("keyImage").isKey());
        EXPECT_FALSE(rig.query->fieldByName("ImageType").isKey());
    }
    {
        fixtures::writeImageDatabase(
            dir / "b", fixtures::numberedRows(1),
            "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, ImageData BLOB, "
            "PRIMARY KEY (keyImage, ImageType));"
            "CREATE UNIQUE INDEX byData ON tblImageData (ImageData)");
        storetest::StoreRig rig(dir / "b");
        rig.open();
        const auto& indexes = rig.query->indexDefs();
        ASSERT_EQ(indexes.size(), 2u);
        auto primary =
            std::find_if(indexes.begin(), indexes.end(), [](auto& i) { return i.primary; });
        ASSERT_NE(primary, indexes.end());
        EXPECT_EQ(primary->columns, (std::vector<std::string>{"keyImage", "ImageType"}));
        EXPECT_TRUE(rig.query->fieldByName("ImageType").isKey());
        EXPECT_FALSE(rig.query->fieldByName("ImageData").isKey());
        auto byData = std::find_if(indexes.begin(), indexes.end(),
                                   [](auto& i) { return i.name == "byData"; });
        ASSERT_NE(byData, indexes.end());
        EXPECT_TRUE(byData->unique);
    }
}

// Names that reach the key-information statements, from the query or from the database, are
// written as quoted identifiers: a hostile index name cannot add a statement.
TEST(KeyInformation, NamesAreNeverSplicedAsSql) {
    fixtures::TempDir dir;
    const auto db = dir / "db";
    fixtures::writeImageDatabase(
        db, fixtures::numberedRows(2),
        "CREATE TABLE \"tbl\"\"Image\" (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, "
        "ImageData BLOB);"
        "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData "
        "BLOB);"
        "CREATE INDEX \"x); DROP TABLE tblImageData; --\" ON tblImageData (ImageType)");
    const auto before = fixtures::readFile(db);
    {
        storetest::StoreRig rig(db, "Select * from \"tbl\"\"Image\"");
        rig.open();
        EXPECT_TRUE(rig.query->canModify());
        ASSERT_GE(rig.trace.statements().size(), 2u);
        EXPECT_EQ(rig.trace.statements()[1], "PRAGMA table_info(\"tbl\"\"Image\");");
        EXPECT_TRUE(rig.query->fieldByName("keyImage").isKey());
    }
    {
        storetest::StoreRig rig(db);
        rig.open();
        EXPECT_EQ(
            rig.trace.statements(),
            (std::vector<std::string>{"BEGIN", "PRAGMA table_info(tblImageData);",
                                      "PRAGMA index_list(tblImageData);",
                                      "PRAGMA index_info(\"x); DROP TABLE tblImageData; --\");",
                                      "Select * from tblImageData"}));
        EXPECT_EQ(rig.query->recordCount(), 2);
    }
    EXPECT_EQ(fixtures::readFile(db), before);
}

} // namespace
