// Image databases in WAL mode: a clean one, one whose writer left its last changes in the -wal
// file, and both again read-only or in a read-only folder, each run as the current user and as
// an unprivileged one. After a whole run the main file and the -wal file are as found: the
// viewer never checkpoints a writer's changes into the database, nor removes its -wal file.

#include "StoreRig.h"
#include "core/Errors.h"
#include "store/sqlite3dyn.h"

#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;
using storetest::StoreRig;
namespace fs = std::filesystem;

namespace {

constexpr int kCheckpointedRows = 12; // in the main file
constexpr int kLeftoverRows = 3;      // only in the -wal file, when there is one
constexpr uid_t kOtherUser = 65534;   // nobody

/// Writes a database in WAL mode. With `leftover`, a writer then adds rows with automatic
/// checkpoints off and closes without a checkpoint, so they live in the -wal file alone.
void writeWalDatabase(const fs::path& db, bool leftover) {
    fixtures::writeImageDatabase(db, fixtures::numberedRows(kCheckpointedRows));
    fixtures::execSql(db, "PRAGMA journal_mode=WAL"); // the last close checkpoints it all
    if (!leftover)
        return;
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    std::string sql = "PRAGMA wal_autocheckpoint=0;";
    for (int key = kCheckpointedRows + 1; key <= kCheckpointedRows + kLeftoverRows; ++key)
        sql += "INSERT INTO tblImageData VALUES (" + std::to_string(key) + ", 0, CAST('row " +
               std::to_string(key) + "' AS BLOB));";
    ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
}

/// The content of a file, or nothing when it does not exist.
std::optional<Bytes> contentOf(const fs::path& file) {
    if (!fs::exists(file))
        return std::nullopt;
    return fixtures::readFile(file);
}

/// A run of the store as the program makes it: open, move through every record, insert, edit
/// and delete in memory, shut down with an edit open. "records N" with the record count after
/// last, or the kind and message of the error that ended it.
std::string wholeRun(const fs::path& db) {
    try {
        StoreRig rig(db);
        rig.open();
        rig.query->last();
        const int records = rig.query->recordCount();
        if (rig.imageText() != "row " + std::to_string(records))
            return "last record holds " + rig.imageText();
        rig.query->insert();
        rig.query->post();
        rig.query->deleteRecord();
        rig.query->first();
        rig.query->edit();
        rig.query->setValue(rig.imageData(), TFieldValue{});
        rig.destroy();
        if (sqlite3dyn::useCount() != 0)
            return "the client library is still in use";
        return "records " + std::to_string(records);
    } catch (const Exception& e) {
        return e.kind() + ": " + e.message();
    }
}

/// wholeRun in a child process that runs as `uid`, so that permissions count also when the
/// tests run as root.
std::string wholeRunAs(uid_t uid, const fs::path& db) {
    int result[2];
    if (::pipe(result) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        ::close(result[0]);
        std::string outcome = "cannot switch to the other user";
        if (::geteuid() == uid || (::setgid(uid) == 0 && ::setuid(uid) == 0))
            outcome = wholeRun(db);
        const bool told = ::write(result[1], outcome.data(), outcome.size()) ==
                          static_cast<ssize_t>(outcome.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(result[1]);
    std::string outcome;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(result[0], buffer, sizeof buffer)) > 0)
        outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        outcome += " (the run did not end normally)";
    return outcome;
}

struct WalCase {
    const char* name;
    bool leftover;            // the writer's last rows are in the -wal file only
    bool readOnlyFile;        // the database and its -wal and -shm files have no write permission
    bool readOnlyFolder;      // the folder has no write permission
    const std::string asRoot; // the outcome for root, whom no permission stops
    const std::string asUser; // the outcome for an unprivileged user who owns the files
};

void PrintTo(const WalCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kAll = "records " + std::to_string(kCheckpointedRows + kLeftoverRows);
const std::string kCheckpointed = "records " + std::to_string(kCheckpointedRows);

// Without write permission on the folder SQLite cannot make the -wal and -shm files a clean WAL
// database needs for reading; its own error says so. Root is stopped by no permission.
const std::vector<WalCase> kWalCases = {
    {"Clean", false, false, false, kCheckpointed, kCheckpointed},
    {"LeftoverWal", true, false, false, kAll, kAll},
    {"ReadOnlyFile", false, true, false, kCheckpointed, kCheckpointed},
    {"ReadOnlyFileLeftoverWal", true, true, false, kAll, kAll},
    {"ReadOnlyFolder", false, false, true, kCheckpointed,
     "EDatabaseError: attempt to write a readonly database"},
    {"ReadOnlyFolderLeftoverWal", true, false, true, kAll, kAll},
};

class WalDatabases : public ::testing::TestWithParam<WalCase> {};

TEST_P(WalDatabases, AreReadAndLeftAsFound) {
    const WalCase& c = GetParam();
    // Run as root, also as an unprivileged user; else as the current user only.
    std::vector<uid_t> users{::geteuid()};
    if (::geteuid() == 0)
        users.push_back(kOtherUser);
    for (const uid_t user : users) {
        SCOPED_TRACE("as uid " + std::to_string(user));
        fixtures::TempDir dir;
        const fs::path folder = dir / "images";
        fs::create_directory(folder);
        const fs::path db = folder / "16059.mjf";
        const fs::path wal = db.string() + "-wal";
        const fs::path shm = db.string() + "-shm";
        writeWalDatabase(db, c.leftover);
        if (c.leftover) {
            ASSERT_TRUE(fs::exists(wal));
            ASSERT_GT(fs::file_size(wal), 0u) << "the fixture left no changes in the -wal file";
        } else {
            ASSERT_FALSE(fs::exists(wal));
        }
        // The files belong to the user who runs the store; then the modes take away what the
        // case says.
        fs::permissions(dir.path(), fs::perms::all);
        for (const fs::path& file : {folder, db, wal, shm})
            if (fs::exists(file) && ::chown(file.c_str(), user, user) != 0)
                FAIL() << "chown " << file;
        if (c.readOnlyFile)
            for (const fs::path& file : {db, wal, shm})
                if (fs::exists(file))
                    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read |
                                              fs::perms::others_read);
        if (c.readOnlyFolder)
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const Bytes mainBefore = fixtures::readFile(db);
        const std::optional<Bytes> walBefore = contentOf(wal);

        const std::string outcome = wholeRunAs(user, db);
        EXPECT_EQ(outcome, user == 0 ? c.asRoot : c.asUser);

        EXPECT_EQ(fixtures::readFile(db), mainBefore) << "the database file was written";
        if (walBefore) {
            EXPECT_EQ(contentOf(wal), walBefore) << "the -wal file was changed";
        } else if (fs::exists(wal)) {
            // Reading a WAL database makes SQLite create an -wal file; it stays empty.
            EXPECT_EQ(fs::file_size(wal), 0u);
        }
        EXPECT_FALSE(fs::exists(db.string() + "-journal"));
        fs::permissions(folder, fs::perms::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(Store, WalDatabases, ::testing::ValuesIn(kWalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The statements sent to a WAL database are still only the query's own and the transaction's:
// keeping the file from a checkpoint at close is a setting of the connection, no statement.
TEST(WalDatabases, StatementsSentAreBeginQueryKeyQueriesAndRollback) {
    fixtures::TempDir dir;
    const fs::path db = dir / "16059.mjf";
    writeWalDatabase(db, true);
    const std::optional<Bytes> walBefore = contentOf(db.string() + "-wal");
    ASSERT_TRUE(walBefore && !walBefore->empty());
    std::vector<std::string> statements;
    {
        StoreRig rig(db);
        rig.open();
        rig.query->last();
        EXPECT_EQ(rig.query->recordCount(), kCheckpointedRows + kLeftoverRows);
        rig.destroy();
        statements = rig.trace.statements();
    }
    EXPECT_EQ(statements, (std::vector<std::string>{"BEGIN", "PRAGMA table_info(tblImageData);",
                                                    "PRAGMA index_list(tblImageData);",
                                                    "Select * from tblImageData", "ROLLBACK"}));
    EXPECT_EQ(contentOf(db.string() + "-wal"), walBefore);
}

} // namespace
