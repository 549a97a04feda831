// A HEIF file's thumbnail is decoded in place of the main image when it covers the size the
// picture is shown at, and shows as the main image does; otherwise the main image is. Files
// written by heif-enc with and without --thumb, pixels against heif-convert's.
#include "picture/DecodedSize.h"
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QPainter>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// Smooth gradients with two flat blocks; `alpha` adds a half-transparent band.
QImage drawn(bool alpha) {
    QImage image(960, 720, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(
                x, y,
                qRgba(230 - x / 5, 20 + y / 4, 40 + (x + y) / 10, alpha && x > 480 ? 128 : 255));
    QPainter p(&image);
    p.fillRect(100, 100, 300, 200, QColor(16, 180, 20, alpha ? 200 : 255));
    p.fillRect(600, 450, 300, 240, QColor(250, 250, 250, alpha ? 200 : 255));
    p.end();
    return image;
}

double meanError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * a.width() * a.height());
}

class HeifThumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"heif-enc", "heif-convert"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
    }

    bool run(const char* program, const QStringList& arguments) const {
        return fixtures::runProgram(program, arguments, dir_.path());
    }

    /// heif-enc's file of the drawn picture with `options`, as a field.
    TSharedPictureBytes encoded(const char* name, bool alpha, const QStringList& options) {
        fixtures::writeFile(dir_ / "drawn.png", fixtures::qtFile(drawn(alpha), "png"));
        EXPECT_TRUE(run("heif-enc", QStringList{"-q", "90"} << options << "drawn.png"
                                                            << "-o" << name));
        return std::make_shared<const TPictureBytes>(fixtures::readFile(dir_ / name));
    }

    /// heif-convert's picture of the main image.
    QImage theirs(const char* name) const {
        const QString png = QString(name) + ".png";
        if (!run("heif-convert", {name, png}))
            return {};
        return QImage(QString::fromStdString((dir_ / png.toStdString()).string()))
            .convertToFormat(QImage::Format_ARGB32);
    }

    fixtures::TempDir dir_;
};

TEST_F(HeifThumbnails, TheThumbnailIsDecodedOnlyWhereItCoversTheView) {
    const auto plain = encoded("plain.heic", false, {});
    const auto thumbed = encoded("thumbed.heic", false, {"-t", "320"});
    const auto alphaThumbed = encoded("alpha.heic", true, {"-t", "320"});
    const auto opaqueThumb = encoded("opaquethumb.heic", true, {"-t", "320", "--no-thumb-alpha"});
    const QImage full = theirs("thumbed.heic");
    ASSERT_EQ(full.size(), QSize(960, 720));
    const QSize thumb(320, 240);
    const QSize whole(960, 720);
    const struct {
        const char* name;
        TSharedPictureBytes field;
        QSize display;
        QSize decoded;
    } cases[] = {
        {"no thumbnail", plain, {100, 75}, whole},
        {"a cell", thumbed, {100, 75}, thumb},
        {"exactly the thumbnail", thumbed, {320, 240}, thumb},
        {"one pixel wider", thumbed, {321, 240}, whole},
        {"a 639x480 stretched view", thumbed, {639, 480}, whole},
        {"full size asked for", thumbed, {}, whole},
        {"alpha in both", alphaThumbed, {100, 75}, thumb},
        {"a thumbnail without the main image's alpha", opaqueThumb, {100, 75}, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = loadPictureField(c.field, c.display);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), whole);
        EXPECT_EQ(picture->raster().size(), c.decoded);
        EXPECT_EQ(decodedRasterBytes(*c.field, c.display),
                  std::size_t(c.decoded.width()) * c.decoded.height() * 4);
    }

    // The thumbnail's pixels are the main image's, made smaller.
    const auto small = loadPictureField(thumbed, {100, 75});
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->raster().size(), thumb);
    const QImage expected = full.scaled(thumb, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(meanError(small->raster().convertToFormat(QImage::Format_ARGB32), expected), 3.0);
    // And at full size the main image is heif-convert's.
    const auto large = loadPictureField(thumbed, {639, 480});
    ASSERT_NE(large, nullptr);
    EXPECT_LE(meanError(large->raster().convertToFormat(QImage::Format_ARGB32), full), 1.0);
}

} // namespace
