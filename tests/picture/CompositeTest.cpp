// Part-transparent pixels as the view draws them: decoded, prepared for painting and drawn over
// a background, every pixel is within one level of the exact composite of the file's own
// colour and alpha, whatever the format and its depth.
#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// Random colours and alpha at 16 bits a channel, so the 16-bit values fall anywhere between
/// two 8-bit levels.
QImage translucent(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    // A fixed seed gives the same samples on every run, so a failing pixel can be reproduced. The
    // four draws per pixel are separate declarators and therefore run in the order r, g, b, a.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(0, 65535);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto r = quint16(sample(random)), g = quint16(sample(random)),
                       b = quint16(sample(random)), a = quint16(sample(random));
            image.setPixelColor(x, y, QColor::fromRgba64(r, g, b, a));
        }
    return image;
}

// Encodes in memory with the toolkit's writer. A failed write is recorded but doesn't stop the
// test, so the caller still gets whatever bytes were produced. A quality of -1 leaves the choice
// to the format's writer.
Bytes written(const QImage& image, const char* format, int quality = -1) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return Bytes(buffer.data().begin(), buffer.data().end());
}

/// A top-down 32-bit BMP of `image` with an alpha mask (a 108-byte info header).
Bytes bmpWithAlpha(const QImage& image) {
    // ARGB32 keeps colour unmultiplied by alpha, and each pixel is the number 0xAARRGGBB, which is
    // the layout the masks below declare.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const auto pixels = std::uint32_t(argb.width() * argb.height() * 4);
    Bytes out;
    fixtures::append(out, "BM");
    // After the file size and a reserved zero come the pixel offset (14 + 108 = 122), the info
    // header's size, the width and the height. The negative height marks the rows as top-down,
    // matching the loop that writes them from y = 0.
    for (std::uint32_t v : {14u + 108u + pixels, 0u, 14u + 108u, 108u, std::uint32_t(argb.width()),
                            std::uint32_t(-argb.height())})
        fixtures::appendLe32(out, v);
    fixtures::appendLe16(out, 1);
    fixtures::appendLe16(out, 32);
    // Compression 3 means the channel masks apply. The four zeros are the two resolutions and the
    // two palette counts, followed by the red, green, blue and alpha masks and the sRGB colour
    // space.
    for (std::uint32_t v : {3u, pixels, 0u, 0u, 0u, 0u, 0x00ff0000u, 0x0000ff00u, 0x000000ffu,
                            0xff000000u, 0x73524742u})
        fixtures::appendLe32(out, v);
    // The fields so far take 74 bytes; 48 zeros fill the header up to the declared pixel offset of
    // 122.
    out.resize(14 + 108, 0);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            fixtures::appendLe32(out, argb.pixel(x, y));
    return out;
}

/// The exact composite of `source` over grey level `background`, one channel, 0..255.
int composite(quint16 colour, quint16 alpha, int background) {
    // Rounding happens once, at the end. Full colour at alpha 32768 over black gives 127.502,
    // hence 128.
    const double a = alpha / 65535.0;
    return static_cast<int>(std::lround(255.0 * (colour / 65535.0) * a + background * (1 - a)));
}

TEST(Composite, PartTransparentPixelsAreWithinOneLevelOfTheExactComposite) {
    const QImage deep = translucent(256, 64);
    // The 8-bit files are judged against this rounded picture, so precision lost before encoding
    // isn't counted as a decoding error.
    const QImage eight = deep.convertToFormat(QImage::Format_ARGB32);
    QImage greyAlpha = deep; // grey with alpha: 16-bit grey and alpha samples
    for (int y = 0; y < greyAlpha.height(); ++y)
        for (int x = 0; x < greyAlpha.width(); ++x) {
            const QRgba64 p = greyAlpha.pixelColor(x, y).rgba64();
            greyAlpha.setPixelColor(x, y, QColor::fromRgba64(p.red(), p.red(), p.red(), p.alpha()));
        }
    struct Case {
        const char* label;
        const char* header;
        Bytes file;
        const QImage& truth;
    } cases[] = {
        {"PNG, 16 bits a channel", "png", written(deep, "png"), deep},
        {"PNG, 16-bit grey and alpha", "png", fixtures::greyAlpha16Png(greyAlpha), greyAlpha},
        {"PNG, 8 bits a channel", "png", written(eight, "png"), eight},
        {"BMP with alpha", "bmp", bmpWithAlpha(eight), eight},
        {"WebP, lossless", "webp", written(eight, "webp", 100), eight},
        {"TIFF, 8 bits a channel", "tif", written(eight, "tiff"), eight},
        {"TIFF, 16 bits a channel", "tif", written(deep, "tiff"), deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto picture = loadPictureField(
            std::make_shared<const TPictureBytes>(fixtures::withHeader(c.header, c.file)), {});
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(picture->raster().hasAlphaChannel());
        // Scaling to the picture's own size keeps pixels one to one with the truth at the same x
        // and y.
        const QImage painted = scaleToFill(picture->raster(), picture->raster().size());
        for (const int background : {0, 128, 239, 255}) {
            QImage shown(painted.size(), QImage::Format_RGB32);
            shown.fill(qRgb(background, background, background));
            // The temporary painter is destroyed at the end of this statement, so painting has
            // finished before the pixels are read.
            QPainter(&shown).drawImage(QPoint(0, 0), painted);
            int worst = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    // An 8-bit truth widens to 16 bits by a factor of 257, so 128 becomes 32896
                    // and 32896 / 65535 is still exactly 128 / 255.
                    const QRgba64 t = c.truth.pixelColor(x, y).rgba64();
                    const QRgb s = shown.pixel(x, y);
                    worst = std::max(
                        {worst, std::abs(qRed(s) - composite(t.red(), t.alpha(), background)),
                         std::abs(qGreen(s) - composite(t.green(), t.alpha(), background)),
                         std::abs(qBlue(s) - composite(t.blue(), t.alpha(), background))});
                }
            EXPECT_LE(worst, 1) << "over " << background;
        }
    }
}

} // namespace
