// What the store asks of the client library, counted by a stand-in library: how often it steps
// the query, and which functions read a picture column.

#include "StoreRig.h"
#include "store/sqlite3dyn.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

using namespace blobview;

namespace {

/// Loads the counting stand-in in place of the client library for the test's lifetime: the
/// store's own load then only counts up the use of the library already loaded.
class CountingLibrary {
public:
    CountingLibrary() {
        sqlite3dyn::initialiseSQLite(COUNTING_SQLITE);
        void* handle = dlopen(COUNTING_SQLITE, RTLD_NOW | RTLD_NOLOAD);
        calls_ = reinterpret_cast<int (*)(const char*, int)>(dlsym(handle, "countingSqliteCalls"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle, "countingSqliteReset"));
        dlclose(handle);
        reset_();
    }
    ~CountingLibrary() { sqlite3dyn::releaseSQLite(); }
    int calls(const char* function, int column) const { return calls_(function, column); }
    int rowSteps() const { return calls_("sqlite3_step", -1); }

private:
    int (*calls_)(const char*, int) = nullptr;
    void (*reset_)() = nullptr;
};

// Rows are stepped as the user moves, one packet of 10 at a time, never ahead.
TEST(ClientCalls, StepsOnlyForThePacketsFetched) {
    CountingLibrary library;
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "images.db", fixtures::numberedRows(25));
    storetest::StoreRig rig(dir / "images.db");
    rig.open();
    ASSERT_EQ(sqlite3dyn::loadedName(), COUNTING_SQLITE);
    EXPECT_EQ(library.rowSteps(), 10);
    for (int i = 0; i < 9; ++i)
        rig.query->next();
    EXPECT_EQ(rig.query->recNo(), 10);
    EXPECT_EQ(library.rowSteps(), 10) << "moving within the packet steps nothing";
    rig.query->next();
    EXPECT_EQ(library.rowSteps(), 20);
    rig.query->last();
    EXPECT_EQ(rig.query->recNo(), 25);
    EXPECT_EQ(library.rowSteps(), 25);
    rig.query->first();
    EXPECT_EQ(library.rowSteps(), 25);
}

// The bytes alone cannot tell how a picture column was read: a column declared as text is read
// with the text functions (TEXT: text and bytes; NCLOB's wide memo: text16 and bytes16), once
// for each row fetched, never by blob handle.
TEST(ClientCalls, TextPictureColumnsAreReadWithTheTextFunctions) {
    struct Case {
        const char* declared;
        const char* data;
        const char* size;
        std::string firstPicture;
    };
    for (const Case& c : {Case{"TEXT", "sqlite3_column_text", "sqlite3_column_bytes", "row 1"},
                          Case{"NCLOB", "sqlite3_column_text16", "sqlite3_column_bytes16",
                               std::string("r\0o\0w\0 \0001\0", 10)}}) {
        SCOPED_TRACE(c.declared);
        CountingLibrary library;
        fixtures::TempDir dir;
        fixtures::writeImageDatabase(dir / "images.db", fixtures::numberedRows(3),
                                     std::string("CREATE TABLE tblImageData (keyImage INTEGER "
                                                 "PRIMARY KEY, ImageType INTEGER, ImageData ") +
                                         c.declared + ")");
        storetest::StoreRig rig(dir / "images.db");
        rig.open();
        EXPECT_EQ(rig.imageText(), c.firstPicture);
        constexpr int kImageData = 2;
        EXPECT_EQ(library.calls(c.data, kImageData), 3) << "once for each row fetched";
        EXPECT_EQ(library.calls(c.size, kImageData), 3);
        int allReads = 0;
        for (const char* f :
             {"sqlite3_column_blob", "sqlite3_column_text", "sqlite3_column_text16"})
            allReads += library.calls(f, kImageData);
        EXPECT_EQ(allReads, 3) << "no other function reads the column";
        EXPECT_EQ(library.calls("sqlite3_blob_open", -1), 0);
    }
}

} // namespace
