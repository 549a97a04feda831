// Pictures turned as their files' orientation tags say: tags written by exiftool into files Qt
// wrote, read back through the picture field as the view and the export load it.

#include "picture/Orientation.h"

#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace blobview;
using fixtures::Bytes;

namespace {

const QColor kRed(230, 20, 20), kGreen(20, 200, 40), kBlue(20, 40, 220), kYellow(240, 220, 20);

/// Four quadrants of different colours: red top left, green top right, blue bottom left,
/// yellow bottom right. No turn or mirror leaves it as it is.
QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = width / 2, h = height / 2;
    painter.fillRect(0, 0, w, h, kRed);
    painter.fillRect(w, 0, width - w, h, kGreen);
    painter.fillRect(0, h, w, height - h, kBlue);
    painter.fillRect(w, h, width - w, height - h, kYellow);
    return image;
}

TSharedPictureBytes blob(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

/// `file` with its orientation tag set to `orientation` by exiftool.
Bytes withOrientationTag(const Bytes& file, const char* extension, int orientation) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString("picture.") + extension);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
    out.close();
    QProcess exiftool;
    exiftool.start("exiftool", {"-q", "-q", "-n", "-overwrite_original",
                                QString("-Orientation=%1").arg(orientation), path});
    EXPECT_TRUE(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0)
        << exiftool.readAllStandardError().toStdString();
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

struct Seen {
    bool portrait;
    QColor topLeft, topRight, bottomLeft, bottomRight;
};

/// What each orientation shows of quadrants(): the EXIF definitions of the values 1-8.
const Seen kSeen[9] = {
    {},
    {false, kRed, kGreen, kBlue, kYellow}, // 1 as stored
    {false, kGreen, kRed, kYellow, kBlue}, // 2 mirrored left to right
    {false, kYellow, kBlue, kGreen, kRed}, // 3 turned half round
    {false, kBlue, kYellow, kRed, kGreen}, // 4 mirrored top to bottom
    {true, kRed, kBlue, kGreen, kYellow},  // 5 transposed
    {true, kBlue, kRed, kYellow, kGreen},  // 6 turned a quarter clockwise
    {true, kYellow, kGreen, kBlue, kRed},  // 7 transversed
    {true, kGreen, kYellow, kRed, kBlue},  // 8 turned a quarter anticlockwise
};

void expectSeen(const QImage& raster, const Seen& seen, const std::string& label) {
    ASSERT_FALSE(raster.isNull()) << label;
    EXPECT_EQ(raster.height() > raster.width(), seen.portrait) << label;
    const int x0 = raster.width() / 4, x1 = raster.width() * 3 / 4;
    const int y0 = raster.height() / 4, y1 = raster.height() * 3 / 4;
    EXPECT_TRUE(fixtures::colourNear(raster.pixelColor(x0, y0), seen.topLeft, 24)) << label;
    EXPECT_TRUE(fixtures::colourNear(raster.pixelColor(x1, y0), seen.topRight, 24)) << label;
    EXPECT_TRUE(fixtures::colourNear(raster.pixelColor(x0, y1), seen.bottomLeft, 24)) << label;
    EXPECT_TRUE(fixtures::colourNear(raster.pixelColor(x1, y1), seen.bottomRight, 24)) << label;
}

bool haveExiftool() {
    return !QStandardPaths::findExecutable("exiftool").isEmpty();
}

} // namespace

TEST(Orientation, EachTagOfEachFormatTurnsThePicture) {
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup.sh installs it)";
    const QImage stored = quadrants(48, 32);
    for (const auto& [qtFormat, extension] :
         {std::pair{"jpeg", "jpg"}, std::pair{"png", "png"}, std::pair{"tiff", "tif"},
          std::pair{"webp", "webp"}}) {
        const Bytes plain = fixtures::qtFile(stored, qtFormat);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string label = std::string(extension) + " " + std::to_string(orientation);
            const Bytes tagged = withOrientationTag(plain, extension, orientation);
            const auto turned = loadPictureField(blob(tagged), {});
            ASSERT_NE(turned, nullptr) << label;
            expectSeen(turned->raster(), kSeen[orientation], label);
            EXPECT_EQ(turned->size(), turned->raster().size()) << label;
            // Shown as stored on request: whatever the tag says.
            const auto raw = loadPictureField(blob(tagged), {}, {}, TOrientationUse::Ignore);
            ASSERT_NE(raw, nullptr) << label;
            expectSeen(raw->raster(), kSeen[1], label + " as stored");
        }
    }
}

TEST(Orientation, ReducedJpegDecodeCoversTheViewOnceTurned) {
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup.sh installs it)";
    // 4000 x 2000 shown in 639 x 480: as stored a quarter scale would do (1000 x 500), but
    // turned upright the picture is 2000 wide and 4000 high, and a quarter of that (500 x
    // 1000) no longer covers the view's width; half scale does.
    const Bytes jpeg = withOrientationTag(fixtures::jpegFile(quadrants(4000, 2000)), "jpg", 6);
    const auto picture = loadPictureField(blob(jpeg), QSize(639, 480));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(2000, 4000));
    EXPECT_EQ(picture->raster().size(), QSize(1000, 2000));
    expectSeen(picture->raster(), kSeen[6], "reduced");
    EXPECT_EQ(decodeSizeFor(QSize(639, 480), TOrientation::Rotate90), QSize(480, 639));
    EXPECT_EQ(decodeSizeFor(QSize(639, 480), TOrientation::Rotate180), QSize(639, 480));
}

TEST(Orientation, BrokenOrMissingTagsLeaveThePictureAsStored) {
    // A hand-made little-endian TIFF structure with one directory entry.
    const auto exif = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint16_t value, std::uint32_t directory = 8,
                         std::uint16_t entries = 1) {
        Bytes b;
        fixtures::append(b, "II");
        fixtures::appendLe16(b, 42);
        fixtures::appendLe32(b, directory);
        fixtures::appendLe16(b, entries);
        fixtures::appendLe16(b, tag);
        fixtures::appendLe16(b, type);
        fixtures::appendLe32(b, count);
        fixtures::appendLe16(b, value);
        fixtures::appendLe16(b, 0);
        return b;
    };
    Bytes withPrefix;
    fixtures::append(withPrefix, "Exif");
    withPrefix.push_back(0);
    withPrefix.push_back(0);
    const Bytes six = exif(0x0112, 3, 1, 6);
    withPrefix.insert(withPrefix.end(), six.begin(), six.end());
    struct Case {
        const char* label;
        Bytes bytes;
        TOrientation expected;
    } cases[] = {
        {"well formed", six, TOrientation::Rotate90},
        {"after Exif\\0\\0", withPrefix, TOrientation::Rotate90},
        {"value 0", exif(0x0112, 3, 1, 0), TOrientation::Normal},
        {"value 9", exif(0x0112, 3, 1, 9), TOrientation::Normal},
        {"other tag", exif(0x0100, 3, 1, 6), TOrientation::Normal},
        {"not a SHORT", exif(0x0112, 4, 1, 6), TOrientation::Normal},
        {"two values", exif(0x0112, 3, 2, 6), TOrientation::Normal},
        {"directory beyond the end", exif(0x0112, 3, 1, 6, 0xFFFFFFF0), TOrientation::Normal},
        {"more entries than bytes", exif(0x0100, 3, 1, 6, 8, 0xFFFF), TOrientation::Normal},
        {"cut inside the entry", fixtures::truncated(six, 19), TOrientation::Normal},
        {"no magic", Bytes(six.begin() + 2, six.end()), TOrientation::Normal},
        {"empty", {}, TOrientation::Normal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exifOrientation(c.bytes), c.expected) << c.label;

    // Containers whose lengths point past their end.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
    fixtures::append(jpeg, "Exif");
    EXPECT_EQ(pictureOrientation(TPictureKind::Jpeg, jpeg), TOrientation::Normal);
    Bytes webp;
    fixtures::append(webp, "RIFF");
    fixtures::appendLe32(webp, 100);
    fixtures::append(webp, "WEBPEXIF");
    fixtures::appendLe32(webp, 0xFFFFFFFF);
    EXPECT_EQ(pictureOrientation(TPictureKind::Webp, webp), TOrientation::Normal);
    Bytes png = fixtures::pngChunk("eXIf", six);
    png.insert(png.begin(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    EXPECT_EQ(pictureOrientation(TPictureKind::Png, png), TOrientation::Rotate90);
    EXPECT_EQ(pictureOrientation(TPictureKind::Png, fixtures::truncated(png, png.size() - 6)),
              TOrientation::Normal);
    // A picture without a tag keeps its pixels exactly.
    const QImage stored = quadrants(10, 6);
    const auto plain = loadPictureField(blob(fixtures::qtFile(stored, "png")), {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->raster().convertToFormat(QImage::Format_RGB32), stored);
}
