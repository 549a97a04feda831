// A JPEG's Exif thumbnail stands for the picture in a small cell: found within its bounds,
// turned as the main image is, and used only where it is large enough and of the same shape.
// The thumbnail is of another colour than the main image, so which one was decoded shows.
#include "picture/ExifThumbnail.h"

#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

const QColor kMain(220, 30, 30);
const QColor kLeft(30, 30, 220);
const QColor kRight(30, 200, 30);

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

/// Blue on its left half, green on its right, so a turn shows.
QImage halves(QSize size) {
    QImage image = filled(size, kLeft);
    QPainter(&image).fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(),
                              kRight);
    return image;
}

TSharedPictureBytes shared(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

TEST(ExifThumbnail, ExiftoolsThumbnailStandsForThePictureInCellsItCovers) {
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "photo.jpg", fixtures::jpegFile(filled({640, 480}, kMain)));
    fixtures::writeFile(dir / "thumb.jpg", fixtures::jpegFile(halves({160, 120})));
    QProcess exiftool;
    exiftool.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    exiftool.start(QStandardPaths::findExecutable("exiftool"),
                   {"-q", "-overwrite_original", "-ThumbnailImage<=thumb.jpg", "photo.jpg"});
    ASSERT_TRUE(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0);
    const auto field = shared(fixtures::readFile(dir / "photo.jpg"));
    EXPECT_EQ(exifThumbnailBytes(*field).size(), fixtures::readFile(dir / "thumb.jpg").size());

    const struct {
        QSize cell;
        bool thumbnail;
    } cases[] = {{{48, 48}, true},    {{128, 128}, true},  {{160, 120}, true},
                 {{161, 121}, false}, {{512, 512}, false}, {{}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.width());
        const auto picture = loadExifThumbnail(field, c.cell);
        ASSERT_EQ(picture != nullptr, c.thumbnail);
        if (!picture)
            continue;
        EXPECT_EQ(picture->size(), QSize(640, 480));
        EXPECT_STREQ(picture->format().name, "JPEG");
        ASSERT_EQ(picture->raster().size(), QSize(160, 120));
        EXPECT_TRUE(near(picture->raster().pixelColor(20, 60), kLeft));
    }
}

TEST(ExifThumbnail, TurnedAsTheMainImageAndRefusedWhenItDoesNotFit) {
    const Bytes main = fixtures::jpegFile(filled({640, 480}, kMain));
    const Bytes thumb = fixtures::jpegFile(halves({160, 120}));

    // Orientation 6 turns a quarter clockwise: the left half comes on top.
    const auto turned = shared(fixtures::withExifThumbnail(main, thumb, 6));
    const auto picture = loadExifThumbnail(turned, {128, 128});
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(480, 640));
    ASSERT_EQ(picture->raster().size(), QSize(120, 160));
    EXPECT_TRUE(near(picture->raster().pixelColor(60, 20), kLeft));
    EXPECT_TRUE(near(picture->raster().pixelColor(60, 140), kRight));
    const auto asStored = loadExifThumbnail(turned, {128, 128}, {}, TOrientationUse::Ignore);
    ASSERT_NE(asStored, nullptr);
    EXPECT_EQ(asStored->raster().size(), QSize(160, 120));

    Bytes noSoi = thumb;
    noSoi[1] = 0;
    const struct {
        const char* what;
        Bytes field;
        bool located;
    } refused[] = {
        {"length past the block", fixtures::withExifThumbnail(main, thumb, 1, 1u << 20), false},
        {"length one past the block",
         fixtures::withExifThumbnail(main, thumb, 1, std::uint32_t(thumb.size() + 1)), false},
        {"no start of image", fixtures::withExifThumbnail(main, noSoi), false},
        {"another shape", fixtures::withExifThumbnail(main, fixtures::jpegFile(halves({160, 160}))),
         true},
        {"broken thumbnail", fixtures::withExifThumbnail(main, fixtures::truncated(thumb, 40)),
         true},
        {"no thumbnail", main, false},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(!exifThumbnailBytes(r.field).empty(), r.located);
        EXPECT_EQ(loadExifThumbnail(shared(r.field), {128, 128}), nullptr);
    }
    // Every prefix of a file with a thumbnail: found whole or not at all, nothing read outside.
    const Bytes whole = fixtures::withExifThumbnail(main, thumb);
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        const Bytes cut = fixtures::truncated(whole, n);
        const auto found = exifThumbnailBytes(cut);
        EXPECT_TRUE(found.empty() || found.size() == thumb.size()) << n;
    }
}

} // namespace
