// "Save pictures as..." of the contact sheet: the chosen records' stored files named by record
// number and their format's extension, skipped when there is no picture, a file already under
// the name kept and told, a link never followed; named by a pattern of columns as the export's
// --name, each refused name told for its record.
#include "app/SaveSheetPictures.h"

#include "StartedViewer.h"
#include "app/MainWindow.h"
#include "core/Errors.h"
#include "store/SQLQuery.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

namespace fs = std::filesystem;

TEST(SaveSheetPictures, WritesTheStoredFilesOfTheChosenRecords) {
    fixtures::TempDir dir;
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    const Bytes jpeg = fixtures::jpegFile(image);
    const Bytes png = fixtures::qtFile(image, "png");
    fixtures::writeImageDatabase(dir / "db", {{1, 0, jpeg},
                                              {2, 0, fixtures::withHeader("png", png)},
                                              {3, 0, std::nullopt},
                                              {4, 0, Bytes(30, 'q')},
                                              {5, 0, png},
                                              {6, 0, png}});
    appfixtures::StartedViewer viewer(dir / "db");
    TSQLQuery& query = *Form1->SQLQImageTable;
    fs::create_directory(dir / "out");
    fixtures::writeFile(dir / "out" / "5.png", Bytes{'o', 'l', 'd'});
    fixtures::writeFile(dir / "elsewhere", Bytes{'k', 'e', 'e', 'p'});
    fs::create_symlink(dir / "elsewhere", dir / "out" / "6.png");

    const TSheetSaveSummary summary = savePicturesInto((dir / "out").string(), query, "ImageData",
                                                       {1, 2, 3, 4, 5, 6}, std::nullopt);
    EXPECT_EQ(summary.written, 2);
    EXPECT_EQ(summary.noPicture, 2);
    ASSERT_EQ(summary.failed.size(), 2u);
    EXPECT_EQ(summary.failed[0].rfind("5: ", 0), 0u) << summary.failed[0];
    EXPECT_EQ(summary.failed[1].rfind("6: ", 0), 0u) << summary.failed[1];
    EXPECT_EQ(fixtures::readFile(dir / "out" / "1.jpg"), jpeg);
    EXPECT_EQ(fixtures::readFile(dir / "out" / "2.png"), png); // without the extension header
    EXPECT_FALSE(fs::exists(dir / "out" / "3.png"));
    EXPECT_EQ(fixtures::readFile(dir / "out" / "5.png"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(fixtures::readFile(dir / "elsewhere"), (Bytes{'k', 'e', 'e', 'p'}));
    // The current record stayed where it was.
    EXPECT_EQ(query.recNo(), 1);
    EXPECT_THROW(
        savePicturesInto((dir / "missing").string(), query, "ImageData", {1}, std::nullopt),
        EFCreateError);
}

// Named by a column pattern: folders made inside the target folder, a name leading out, one
// taken by an earlier record and a NULL refused for their records alone; the others written.
TEST(SaveSheetPictures, NamesFilesByAPatternOfColumns) {
    fixtures::TempDir dir;
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const Bytes jpeg = fixtures::jpegFile(image);
    const Bytes png = fixtures::qtFile(image, "png");
    fixtures::writeImageDatabase(
        dir / "db", {{1, 0, jpeg}, {2, 0, jpeg}, {3, 0, png}, {4, 0, jpeg}, {5, 0, png}});
    fixtures::execSql(dir / "db", "ALTER TABLE tblImageData ADD COLUMN place TEXT;"
                                  "UPDATE tblImageData SET place = CASE keyImage"
                                  " WHEN 1 THEN 'sea/north' WHEN 2 THEN '../up'"
                                  " WHEN 3 THEN 'sea/north' WHEN 5 THEN 'hill' END");
    appfixtures::StartedViewer viewer(dir / "db");
    TSQLQuery& query = *Form1->SQLQImageTable;
    fs::create_directory(dir / "out");

    const TSheetSaveSummary summary =
        savePicturesInto((dir / "out").string(), query, "ImageData", {1, 2, 3, 4, 5}, std::nullopt,
                         "{place}-{n}.{ext}");
    EXPECT_EQ(summary.written, 3);
    EXPECT_EQ(fixtures::readFile(dir / "out" / "sea" / "north-1.jpg"), jpeg);
    EXPECT_EQ(fixtures::readFile(dir / "out" / "sea" / "north-3.png"), png);
    EXPECT_EQ(fixtures::readFile(dir / "out" / "hill-5.png"), png);
    EXPECT_EQ(summary.failed,
              (std::vector<std::string>{
                  "2: the file name \"../up-2.jpg\" is refused: it leads out of the folder",
                  "4: no file name: column \"place\" is NULL"}));
    EXPECT_FALSE(fs::exists(dir / "up-2.jpg"));

    // Without the record number the names collide: the later record is refused.
    fs::create_directory(dir / "again");
    const TSheetSaveSummary again = savePicturesInto((dir / "again").string(), query, "ImageData",
                                                     {1, 3}, std::nullopt, "place");
    EXPECT_EQ(again.written, 1);
    EXPECT_EQ(fixtures::readFile(dir / "again" / "sea" / "north"), jpeg);
    EXPECT_EQ(again.failed, (std::vector<std::string>{
                                "3: the file name \"sea/north\" was given to record 1 already"}));

    // A naming that cannot be used stops the save before anything is written.
    for (const char* naming : {"{place", "{}.jpg", "{nowhere}.{ext}"}) {
        fs::create_directory(dir / "none");
        EXPECT_THROW(savePicturesInto((dir / "none").string(), query, "ImageData", {1},
                                      std::nullopt, naming),
                     EFCreateError)
            << naming;
        EXPECT_TRUE(fs::is_empty(dir / "none")) << naming;
    }
}

} // namespace
