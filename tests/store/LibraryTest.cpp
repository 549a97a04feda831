// Loading the SQLite client library by name, its use count and its entry points.

#include "core/Errors.h"
#include "store/sqlite3dyn.h"

#include <gtest/gtest.h>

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

// A library without the entry points loads; calling a missing one is an error, not a crash.
TEST(ClientLibrary, UnresolvedEntryPointsRaiseWhenCalled) {
    sqlite3dyn::initialiseSQLite("libm.so.6");
    EXPECT_EQ(sqlite3dyn::useCount(), 1);
    EXPECT_FALSE(sqlite3dyn::api().sqlite3_open.resolved());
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
