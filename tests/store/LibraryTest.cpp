// Loading the SQLite client library by name, its use count and its entry points.

#include "core/Errors.h"
#include "store/sqlite3dyn.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace blobview;

namespace {

TEST(ClientLibrary, LoadsOnceAndUnloadsWithTheLastRelease) {
    ASSERT_EQ(sqlite3dyn::useCount(), 0);
    sqlite3dyn::initialiseSQLite(sqlite3dyn::kLibraryName);
    sqlite3dyn::initialiseSQLite(sqlite3dyn::kLibraryName);
    EXPECT_EQ(sqlite3dyn::useCount(), 2);
    EXPECT_EQ(sqlite3dyn::loadedName(), "libsqlite3.so.0");
    EXPECT_TRUE(sqlite3dyn::api().sqlite3_prepare.resolved());
    EXPECT_TRUE(sqlite3dyn::api().sqlite3_column_bytes16.resolved());
    sqlite3dyn::releaseSQLite();
    EXPECT_EQ(sqlite3dyn::useCount(), 1);
    EXPECT_TRUE(sqlite3dyn::api().sqlite3_step.resolved());
    sqlite3dyn::releaseSQLite();
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    EXPECT_EQ(sqlite3dyn::loadedName(), "");
    EXPECT_FALSE(sqlite3dyn::api().sqlite3_step.resolved());
    sqlite3dyn::releaseSQLite(); // one release too many changes nothing
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
}

// Every entry point of the table is one the installed library exports: none is declared and
// left unresolved.
TEST(ClientLibrary, ResolvesEveryEntryPointOfTheTable) {
    sqlite3dyn::initialiseSQLite(sqlite3dyn::kLibraryName);
    std::vector<std::string> names, unresolved;
    sqlite3dyn::api().forEach([&](const auto& entry) {
        names.push_back(entry.name);
        if (!entry.resolved())
            unresolved.push_back(entry.name);
    });
    sqlite3dyn::releaseSQLite();
    EXPECT_EQ(unresolved, std::vector<std::string>{});
    EXPECT_GE(names.size(), 20u);
    for (const char* used : {"sqlite3_open_v2", "sqlite3_close", "sqlite3_db_config",
                             "sqlite3_exec", "sqlite3_column_bytes16"})
        EXPECT_NE(std::find(names.begin(), names.end(), used), names.end()) << used;
    int afterRelease = 0;
    sqlite3dyn::api().forEach([&](const auto& entry) { afterRelease += entry.resolved(); });
    EXPECT_EQ(afterRelease, 0);
}

// A library without the entry points loads; calling a missing one is an error, not a crash.
TEST(ClientLibrary, UnresolvedEntryPointsRaiseWhenCalled) {
    sqlite3dyn::initialiseSQLite("libm.so.6");
    EXPECT_EQ(sqlite3dyn::useCount(), 1);
    EXPECT_FALSE(sqlite3dyn::api().sqlite3_open_v2.resolved());
    try {
        sqlite3dyn::api().sqlite3_errmsg(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.message(), "The SQLite client library \"libm.so.6\" does not provide the "
                               "function sqlite3_errmsg.");
    }
    sqlite3dyn::releaseSQLite();
    EXPECT_EQ(sqlite3dyn::useCount(), 0);
    // Nothing loaded at all: the same error rather than a jump through a null pointer.
    EXPECT_THROW(sqlite3dyn::api().sqlite3_step(nullptr), EInOutError);
}

} // namespace
