// The picture information: what the picture is and which record holds it.

#include "view/PictureInfo.h"

#include "ViewHarness.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

using namespace harness;
using fixtures::Bytes;

// Two records, one with a picture and one whose picture is NULL, are described in turn as the data
// set moves.
TEST(PictureInfo, NamesThePictureAndItsRecord) {
    fixtures::TempDir dir;
    const Bytes png = fixtures::qtFile(fixtures::patternImage(30, 20), "png");
    // The rows give no value for the extra Note column, so it starts as NULL; record 8 keeps that
    // for the "Note: NULL" check.
    fixtures::writeImageDatabase(dir / "db", {{7, 3, png}, {8, 0, std::nullopt}},
                                 "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, "
                                 "ImageType INTEGER, ImageData BLOB, Note TEXT)");
    // Markup must come out as typed, and the line break as a space, or the value would spill onto
    // a second line.
    fixtures::execSql(dir / "db", "UPDATE tblImageData SET Note = '<b>bold</b>\nline' WHERE "
                                  "keyImage = 7");
    Window w(definitionFor(dir / "db", true, false));
    const QString first = pictureInformation(w.image());
    // Whole lines are compared, so "ImageType: 3" would not match "ImageType: 30".
    for (const char* line : {"Format: PNG", "Size: 30 x 20 pixels", "Orientation: as stored",
                             "Colour: RGB", "Pictures: tblImageData.ImageData", "Record: 1 of 2",
                             "keyImage (key): 7", "ImageType: 3", "Note: <b>bold</b> line"})
        EXPECT_TRUE(first.split('\n').contains(line)) << line << " in\n" << first.toStdString();
    EXPECT_TRUE(first.contains(QString("Bytes: %1").arg(png.size()))) << first.toStdString();
    // The leading line break limits this to a line's start; "Pictures: tblImageData.ImageData"
    // rightly contains the name.
    EXPECT_FALSE(first.contains("\nImageData")) << "the picture column is no value to show";

    w.dataSet().next();
    const QString second = pictureInformation(w.image());
    EXPECT_TRUE(second.startsWith("No picture\n")) << second.toStdString();
    EXPECT_TRUE(second.contains("Record: 2 of 2")) << second.toStdString();
    EXPECT_TRUE(second.contains("Note: NULL")) << second.toStdString();
}

TEST(PictureInfo, NamesTheColourSpaceThePictureWasConvertedFrom) {
    fixtures::TempDir dir;
    const Bytes plain = fixtures::qtFile(fixtures::patternImage(30, 20), "png");
    Bytes gamma;
    // gAMA stores gamma times 100000, so this reads as 1.00.
    fixtures::appendBe32(gamma, 100000);             // linear light
    // 8 signature bytes plus 25 for IHDR (length 4, type 4, data 13, CRC 4) make 33; gAMA has to
    // precede the image data.
    Bytes linear(plain.begin(), plain.begin() + 33); // signature and IHDR
    const Bytes chunk = fixtures::pngChunk("gAMA", gamma);
    linear.insert(linear.end(), chunk.begin(), chunk.end());
    linear.insert(linear.end(), plain.begin() + 33, plain.end());
    fixtures::writeImageDatabase(dir / "db", {{1, 0, linear}, {2, 0, plain}});
    Window w(definitionFor(dir / "db", true, false));
    const QString first = pictureInformation(w.image());
    EXPECT_TRUE(first.split('\n').contains(
        "Colour: RGB, converted to sRGB from sRGB primaries, gamma 1.00"))
        << first.toStdString();
    w.dataSet().next();
    const QString second = pictureInformation(w.image());
    // The same pixels without gAMA: a whole-line match rules out a leftover conversion note.
    EXPECT_TRUE(second.split('\n').contains("Colour: RGB")) << second.toStdString();
}
