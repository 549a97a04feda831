#include "picture/PngDecoder.h"

#include "core/Errors.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// A 4 x 2 picture: opaque red, half-transparent green, fully transparent blue holding its
/// colour, opaque white; second row the same.
QImage alphaImage(QImage::Format format) {
    QImage image(4, 2, QImage::Format_ARGB32);
    const QRgb row[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128), qRgba(10, 20, 230, 0),
                        qRgba(255, 255, 255, 255)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, row[x]);
    return image.convertToFormat(format);
}

} // namespace

TEST(PngDecoder, DecodesEveryColourTypeToUnpremultipliedPixels) {
    QImage palette(3, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(200, 30, 40, 255), qRgba(20, 60, 210, 0), qRgba(1, 2, 3, 255)});
    for (int x = 0; x < 3; ++x)
        palette.setPixel(x, 0, static_cast<uint>(x));
    QImage grey16(2, 1, QImage::Format_Grayscale16);
    reinterpret_cast<quint16*>(grey16.scanLine(0))[0] = 0x0000;
    reinterpret_cast<quint16*>(grey16.scanLine(0))[1] = 0xffff;
    QImage mono(8, 1, QImage::Format_Mono);
    mono.fill(0);
    mono.setPixel(7, 0, 1);

    const struct {
        const char* label;
        Bytes file;
        QImage::Format format;
        std::vector<std::pair<QPoint, QRgb>> pixels;
    } cases[] = {
        {"RGBA",
         fixtures::qtFile(alphaImage(QImage::Format_ARGB32), "png"),
         QImage::Format_ARGB32,
         {{{0, 0}, qRgba(255, 0, 0, 255)},
          {{1, 1}, qRgba(0, 255, 0, 128)},
          {{2, 0}, qRgba(10, 20, 230, 0)}}},
        {"interlaced RGBA",
         fixtures::interlacedPng(alphaImage(QImage::Format_ARGB32)),
         QImage::Format_ARGB32,
         {{{0, 1}, qRgba(255, 0, 0, 255)},
          {{2, 1}, qRgba(10, 20, 230, 0)},
          {{3, 0}, qRgba(255, 255, 255, 255)}}},
        {"palette with transparency",
         fixtures::qtFile(palette, "png"),
         QImage::Format_ARGB32,
         {{{0, 0}, qRgba(200, 30, 40, 255)}, {{1, 0}, qRgba(20, 60, 210, 0)}}},
        {"opaque RGB",
         fixtures::qtFile(alphaImage(QImage::Format_RGB32), "png"),
         QImage::Format_RGB32,
         {{{0, 0}, qRgb(255, 0, 0)}, {{3, 1}, qRgb(255, 255, 255)}}},
        {"16-bit grey",
         fixtures::qtFile(grey16, "png"),
         QImage::Format_RGB32,
         {{{0, 0}, qRgb(0, 0, 0)}, {{1, 0}, qRgb(255, 255, 255)}}},
        {"1-bit", fixtures::qtFile(mono, "png"), QImage::Format_RGB32, {}},
    };
    for (const auto& c : cases) {
        const auto decoded = decodePng(c.file);
        EXPECT_EQ(decoded.raster.format(), c.format) << c.label;
        EXPECT_EQ(decoded.size, decoded.raster.size()) << c.label;
        EXPECT_EQ(decoded.consumed, c.file.size()) << c.label;
        for (const auto& [at, expected] : c.pixels)
            EXPECT_EQ(decoded.raster.pixel(at), expected)
                << c.label << " at " << at.x() << "," << at.y();
    }
    // The 1-bit picture: only its two colours, in the right places.
    const auto bits = decodePng(fixtures::qtFile(mono, "png")).raster;
    EXPECT_NE(bits.pixel(0, 0), bits.pixel(7, 0));
    EXPECT_EQ(bits.pixel(0, 0), bits.pixel(6, 0));
}

TEST(PngDecoder, ConsumesUpToIendAndFailsOnMissingOrDamagedChunks) {
    const Bytes png = fixtures::qtFile(alphaImage(QImage::Format_ARGB32), "png");
    Bytes trailing = png;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(decodePng(trailing).consumed, png.size());

    Bytes badCrc = png;
    badCrc[29] ^= 0x01; // inside the IHDR CRC
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"signature only", fixtures::truncated(png, 8)},
        {"IEND missing", fixtures::truncated(png, png.size() - 12)},
        {"IEND CRC cut", fixtures::truncated(png, png.size() - 1)},
        {"bad IHDR CRC", badCrc},
    };
    for (const auto& [label, bytes] : cases)
        EXPECT_THROW(decodePng(bytes), EInvalidGraphic) << label;
}
