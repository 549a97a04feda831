// What blobview-export reads of the database: pictures larger than SQLite's page cache are read
// from the file once, as a bare loop of sqlite3_step reads them, never a second time when their
// bytes are written.

#include "support/FixtureDatabase.h"
#include "tools/export/PictureExporter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

using namespace blobview;
namespace fs = std::filesystem;

namespace {

/// The read system calls this process has made so far (pread64 included).
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

/// The read calls of one statement stepped over the table, each picture's bytes taken.
long bareLoopReads(const fs::path& db) {
    sqlite3* handle = nullptr;
    const long before = readCalls();
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, "Select * from tblImageData", -1, &statement, nullptr),
              SQLITE_OK);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sqlite3_column_blob(statement, 2);
        bytes += std::size_t(sqlite3_column_bytes(statement, 2));
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    EXPECT_GT(bytes, 0u);
    return readCalls() - before;
}

} // namespace

TEST(ExportPageReads, PicturesLargerThanThePageCacheAreReadOnce) {
    if (readCalls() < 0)
        GTEST_SKIP() << "no I/O accounting in /proc/self/io";
    fixtures::TempDir dir;
    const fs::path db = dir / "photos.db";
    // Three megabytes each, more than SQLite's default page cache holds: a second read of a
    // value goes back to the file, page by page.
    std::vector<fixtures::ImageRow> rows;
    for (int n = 0; n < 4; ++n) {
        fixtures::Bytes data(std::size_t(3) << 20);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t((i * 2654435761u + std::size_t(n) * 97) >> 13);
        const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
        std::copy(std::begin(jpeg), std::end(jpeg), data.begin());
        rows.push_back({n + 1, 7, data});
    }
    fixtures::writeImageDatabase(db, rows);
    fs::create_directory(dir / "out");

    const long bare = bareLoopReads(db);
    TExportCommand command;
    command.action = TExportCommand::Action::Export;
    command.database = db.string();
    command.folder = (dir / "out").string();
    const long before = readCalls();
    const TExportSummary summary = exportPictures(command, {});
    const long tool = readCalls() - before;
    EXPECT_EQ(summary.written, rows.size());
    // The catalog, the row count and the folder's listing add a few reads; the pictures' pages
    // (about 3 000 here) are read once.
    EXPECT_GT(bare, 3000);
    EXPECT_LT(tool, bare + bare / 10) << "bare loop: " << bare << " reads";
}
