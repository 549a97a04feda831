// blobview-export as stored writes each picture from the bytes its row's step read, rows one at a
// time: every file must be what SQLite holds, byte for byte, whatever pages the value spans (on
// its row's page, just past it, a chain of overflow pages, beyond the size whose buffer SQLite is
// asked to give back, after a large text), and no row may be skipped, written twice or given
// another row's bytes.

#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/export/PictureExporter.h"

#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <string>

using namespace blobview;
using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

/// A JPEG-signed value of `size` bytes that no other row's value matches at any offset.
Bytes signedValue(std::size_t size, int row) {
    Bytes data(size);
    std::uint32_t state = 2166136261u ^ std::uint32_t(row) * 16777619u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = std::uint8_t(state >> 23);
    }
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::copy(jpeg, jpeg + std::min<std::size_t>(4, size), data.begin());
    return data;
}

/// A small PNG and its base64 text: a picture stored as text, written as the file it decodes to.
const Bytes& png() {
    static const Bytes file = fixtures::qtFile(fixtures::patternImage(8, 6), "PNG");
    return file;
}
Bytes pngText() {
    const QByteArray text =
        QByteArray(reinterpret_cast<const char*>(png().data()), qsizetype(png().size())).toBase64();
    return Bytes(text.begin(), text.end());
}

/// The files an export of `table` must write, by name: each row's value as SQLite gives it,
/// read here on a connection of its own, record by record in the order of the tool's query.
std::map<std::string, Bytes> storedFiles(const fs::path& db, const std::string& table) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "Select ImageData, typeof(ImageData) from " + table;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::map<std::string, Bytes> files;
    for (int n = 1; sqlite3_step(statement) == SQLITE_ROW; ++n) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
        const Bytes value(data, data + sqlite3_column_bytes(statement, 0));
        if (value.empty())
            continue; // NULL or empty: skipped
        if (value == pngText())
            files[std::to_string(n) + ".png"] = png();
        else if (value.size() >= 4 && value[0] == 0xFF && value[1] == 0xD8)
            files[std::to_string(n) + ".jpg"] = value;
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return files;
}

std::map<std::string, Bytes> filesIn(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = fixtures::readFile(entry.path());
    return files;
}

} // namespace

TEST(ExportAsStored, EveryFileIsTheStoredBytesWhateverPagesTheyTake) {
    fixtures::TempDir dir;
    // Pages of 512 bytes: a row's own page holds at most 477 bytes of it, the rest goes to a
    // chain of overflow pages; sizes on either side of each boundary, a megabyte and more (whose
    // buffer the record set would otherwise have SQLite give back at the next row), small values
    // right after it, NULL, empty, text, and two rows of the same bytes.
    const std::size_t sizes[] = {
        4,   5,       400,           470,  476,  477,  478,   479,
        511, 512,     513,           1024, 1025, 4096, 65537, std::size_t(1) << 20,
        100, 3 << 20, (1 << 20) + 3, 9,    0};
    std::vector<fixtures::ImageRow> rows;
    std::int64_t key = 1;
    for (std::size_t size : sizes) {
        rows.push_back({key, 7, signedValue(size, int(key))});
        ++key;
    }
    rows.push_back({key++, 7, std::nullopt});
    rows.push_back({key++, 7, pngText()});
    rows.push_back({key++, 7, signedValue(478, 1000)});
    rows.push_back({key++, 7, signedValue(478, 1000)});
    rows.push_back({key++, 7, Bytes{0x00, 0x01, 0x02, 0x03}}); // no known format

    struct Layout {
        const char* name;
        std::string create; ///< after the page size
        const char* table;  ///< what the export reads (--table); null: tblImageData
    } layouts[] = {
        {"rows named by their INTEGER PRIMARY KEY", fixtures::kImageTableSql, nullptr},
        // Rows the record set names only by a walk beside the query, by their key, or not at all.
        {"a table without a key",
         "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, ImageData BLOB)",
         nullptr},
        {"a table without rowid",
         "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, "
         "ImageData BLOB) WITHOUT ROWID",
         nullptr},
        {"a view",
         std::string(fixtures::kImageTableSql) +
             "; CREATE VIEW vPictures AS SELECT ImageData, keyImage FROM tblImageData",
         "vPictures"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const fs::path db = dir / (std::string(layout.name) + ".db");
        fixtures::writeImageDatabase(db, rows, "PRAGMA page_size = 512; " + layout.create);
        // A megabyte stored as text, which the record set copies, right before a small value it
        // does not: SQLite must keep the small one's bytes as they are.
        fixtures::execSql(db, "UPDATE tblImageData SET ImageData = CAST(ImageData AS TEXT) "
                              "WHERE length(ImageData) = " +
                                  std::to_string((1 << 20) + 3));
        const std::string table = layout.table ? layout.table : "tblImageData";
        const std::map<std::string, Bytes> expected = storedFiles(db, table);
        ASSERT_EQ(expected.size(), rows.size() - 3); // NULL, empty, none known

        const fs::path out = dir / (std::string(layout.name) + " out");
        TExportCommand command;
        command.action = TExportCommand::Action::Export;
        command.database = db.string();
        command.folder = out.string();
        command.parents = true;
        if (layout.table) {
            command.table = layout.table;
            command.column = "ImageData";
        }
        const TExportSummary summary = exportPictures(command, {});
        EXPECT_EQ(summary.records, rows.size());
        EXPECT_EQ(summary.written, expected.size());
        EXPECT_EQ(summary.nulls, 1u);
        EXPECT_EQ(summary.empty, 1u);
        EXPECT_EQ(summary.unrecognised, 1u);
        EXPECT_EQ(summary.failed, 0u);
        const std::map<std::string, Bytes> written = filesIn(out);
        EXPECT_EQ(written.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto it = written.find(name);
            ASSERT_NE(it, written.end()) << name << " is missing";
            EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size()
                                             << " bytes written, " << bytes.size() << " stored";
        }
    }
}
