/*
 * Encodes small made-up images in memory with the GIF and cursor writers, then decodes them with
 * Qt's readers and compares pixels. Where a reader would not show a mistake, the raw bytes are
 * checked too: the GIF signature and the fields at the start of a cursor file. Decoded images are
 * brought to ARGB32 so that transparency and colour can be compared directly.
 */
#include "core/Errors.h"
#include "tools/picturewriters/CursorFile.h"
#include "tools/picturewriters/GifEncoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

QImage decode(const QByteArray& bytes, const char* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Keeps Qt to the named format instead of guessing from the bytes. A failed read gives a null
    // image, which the callers' size checks catch.
    reader.setDecideFormatFromContent(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

/// width x height pixels, each one of `colours` colours, chosen by `pick(x, y)`.
QImage paletteImage(int width, int height, int colours, const std::function<int(int, int)>& pick) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = pick(x, y) % colours;
            // Green keeps colours above 255 apart: 43 gives (43, 0, 55) and 299 gives (43, 60,
            // 55).
            image.setPixel(x, y, qRgb(c & 0xff, (c >> 8) * 60, c * 37 & 0xff));
        }
    return image;
}

struct GifCase {
    const char* name;
    QImage image;
};

} // namespace

// Qt's GIF reader must give back exactly the pixels written, from one pixel and the smallest
// colour table to 256 colours of noise (giflib's code table starting over many times).
TEST(GifEncoder, QtReadsBackEveryPixel) {
    QRandomGenerator random(7);
    const GifCase cases[] = {
        {"one pixel", paletteImage(1, 1, 1, [](int, int) { return 0; })},
        {"two colours", paletteImage(3, 2, 2, [](int x, int y) { return x + y; })},
        {"runs", paletteImage(1000, 3, 200, [](int x, int) { return x / 5; })},
        {"noise in 256 colours",
         paletteImage(301, 199, 256, [&](int, int) { return int(random.bounded(256)); })},
        {"few colours, long picture",
         paletteImage(640, 480, 5, [](int x, int y) { return (x / 40 + y / 30) % 5; })},
    };
    for (const GifCase& c : cases) {
        const QByteArray gif = blobview::encodeGif(c.image);
        ASSERT_TRUE(gif.startsWith("GIF89a")) << c.name;
        const QImage back = decode(gif, "gif");
        ASSERT_EQ(back.size(), c.image.size()) << c.name;
        // The conversion sets alpha to 255, as in the opaque pixels read back.
        const QImage expected = c.image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < back.height(); ++y)
            ASSERT_EQ(0, std::memcmp(back.constScanLine(y), expected.constScanLine(y),
                                     std::size_t(back.width()) * 4))
                << c.name << ": row " << y;
    }
}

TEST(GifEncoder, MarksTheTransparentColourAndRefusesWhatGifCannotHold) {
    // Colour index 0 is the first colour met: the left column.
    const QImage image = paletteImage(4, 2, 2, [](int x, int) { return x == 0 ? 0 : 1; });
    const QImage back = decode(blobview::encodeGif(image, 0), "gif");
    EXPECT_EQ(qAlpha(back.pixel(0, 1)), 0);
    EXPECT_EQ(back.pixel(3, 1), image.pixel(3, 1) | 0xff000000u);

    // 1600 pixels counted modulo 300 give 300 different colours, more than the 256 a GIF colour
    // table can hold.
    const QImage many = paletteImage(40, 40, 300, [](int x, int y) { return y * 40 + x; });
    EXPECT_THROW(blobview::encodeGif(many), blobview::EInvalidGraphicOperation);
    EXPECT_THROW(blobview::encodeGif(QImage()), blobview::EInvalidGraphicOperation);
}

TEST(CursorFile, IsAnIconFileTypedAsCursorWithItsHotSpot) {
    QImage arrow(32, 32, QImage::Format_ARGB32);
    arrow.fill(Qt::transparent);
    // A diagonal from (0, 0) to (19, 19), so (10, 10) is opaque and (30, 0) stays clear for the
    // checks below.
    for (int i = 0; i < 20; ++i)
        arrow.setPixel(i, i, qRgba(200, 0, 0, 255));
    const QByteArray cursor = blobview::encodeCursor(arrow, 3, 5);
    // Six bytes of file header and sixteen for one directory entry; le16 reads within these.
    ASSERT_GE(cursor.size(), 22);
    // Little-endian. The casts stop a signed char of 0x80 or more from spreading its sign into the
    // upper bits.
    const auto le16 = [&](int at) {
        return int(std::uint8_t(cursor[at])) | int(std::uint8_t(cursor[at + 1])) << 8;
    };
    EXPECT_EQ(le16(0), 0);
    EXPECT_EQ(le16(2), 2); // cursor
    EXPECT_EQ(le16(4), 1); // one image
    // An icon keeps colour planes and bit depth in these two places; a cursor keeps its hot spot
    // there.
    EXPECT_EQ(le16(10), 3);
    EXPECT_EQ(le16(12), 5);

    const QImage back = decode(cursor, "cur");
    ASSERT_EQ(back.size(), arrow.size());
    EXPECT_EQ(back.pixel(10, 10), arrow.pixel(10, 10));
    EXPECT_EQ(qAlpha(back.pixel(30, 0)), 0);
}
