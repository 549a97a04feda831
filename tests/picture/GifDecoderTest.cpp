// GIF pictures as browsers show them: the first image on a transparent canvas of the logical
// screen, pixels its data leaves out transparent, files without an image or without the colours
// they use refused, and a canvas only as large as the image's data can justify.
#include "picture/PictureField.h"
#include "support/FixturePictures.h"
#include "support/NamedPicture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace blobview;
using fixtures::Bytes;

namespace {

TSharedPictureBytes blob(const Bytes& bytes) {
    return std::make_shared<const TPictureBytes>(bytes);
}

std::unique_ptr<TPicture> named(const Bytes& file) {
    return fixtures::named("gif", file);
}

std::string namedError(const Bytes& file) {
    return fixtures::namedError("gif", file);
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Where a GIF's first block stands (after the global colour table).
std::size_t blocksStart(const Bytes& gif) {
    return 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
}

/// Where the first image descriptor of one of our encoder's files stands.
std::size_t descriptorAt(const Bytes& gif) {
    std::size_t at = blocksStart(gif);
    while (gif[at] == 0x21) { // extensions: label, then sub-blocks
        at += 2;
        while (gif[at] != 0)
            at += 1 + gif[at];
        ++at;
    }
    return at;
}

/// `gif` with its logical screen and its first image's position changed.
Bytes placed(Bytes gif, int screenWidth, int screenHeight, int left, int top) {
    const auto put16 = [&](std::size_t at, int v) {
        gif[at] = static_cast<std::uint8_t>(v);
        gif[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(6, screenWidth);
    put16(8, screenHeight);
    const std::size_t image = descriptorAt(gif);
    put16(image + 1, left);
    put16(image + 3, top);
    return gif;
}

/// LZW codes of `width` bits each, packed least significant bit first into data sub-blocks
/// with their terminator.
Bytes lzwData(const std::vector<int>& codes, int width) {
    Bytes packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= std::uint32_t(code) << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8)
            packed.push_back(static_cast<std::uint8_t>(bits));
    }
    if (count > 0)
        packed.push_back(static_cast<std::uint8_t>(bits));
    Bytes out = {static_cast<std::uint8_t>(packed.size())};
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(0);
    return out;
}

struct Crafted {
    int screenWidth = 4, screenHeight = 4;
    int tableEntries = 2; // 0: no global colour table
    int transparent = -1;
    int width = 4, height = 4;
    int codeSize = 2;
    std::vector<int> codes = {4, 1, 5}; // 3-bit codes: clear, index 1, end
};

/// A GIF89a written byte by byte: a global table of red, green, blue, ... entries, an optional
/// graphic control extension, one image at 0,0 and the trailer.
Bytes crafted(const Crafted& c) {
    Bytes gif;
    fixtures::append(gif, "GIF89a");
    fixtures::appendLe16(gif, unsigned(c.screenWidth));
    fixtures::appendLe16(gif, unsigned(c.screenHeight));
    int tableBits = 0;
    while ((2 << tableBits) < c.tableEntries)
        ++tableBits;
    gif.insert(gif.end(), {std::uint8_t(c.tableEntries ? 0x80 | tableBits : 0), 0, 0});
    for (int i = 0; c.tableEntries && i < 2 << tableBits; ++i)
        gif.insert(gif.end(), {std::uint8_t(i == 0 ? 255 : 0), std::uint8_t(i == 1 ? 255 : 0),
                               std::uint8_t(i >= 2 ? 255 : 0)});
    if (c.transparent >= 0)
        gif.insert(gif.end(), {0x21, 0xf9, 4, 1, 0, 0, std::uint8_t(c.transparent), 0});
    gif.push_back(0x2c);
    for (int v : {0, 0, c.width, c.height})
        fixtures::appendLe16(gif, unsigned(v));
    gif.push_back(0);
    gif.push_back(std::uint8_t(c.codeSize));
    gif = cat(gif, lzwData(c.codes, c.codeSize + 1));
    gif.push_back(0x3b);
    return gif;
}

/// How many pixels, in row order, are opaque before the first transparent one; -1 when an
/// opaque pixel follows a transparent one or differs from `full`'s.
int shownPrefix(const QImage& shown, const QImage& full) {
    int prefix = 0;
    bool gap = false;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            if (qAlpha(p) == 0) {
                gap = true;
            } else if (gap || p != full.pixel(x, y)) {
                return -1;
            } else {
                ++prefix;
            }
        }
    return prefix;
}

TEST(GifCanvas, PixelsNoImageCoversAreTransparentAndTheFirstImageIsShownWhole) {
    const QImage frame = fixtures::patternImage(20, 10);
    const Bytes gif = fixtures::gifFile(frame);
    struct Case {
        const char* label;
        int screenWidth, screenHeight, left, top;
        QSize canvas;
    } cases[] = {
        {"covering the screen", 20, 10, 0, 0, {20, 10}},
        {"inside the screen", 40, 30, 5, 7, {40, 30}},
        {"over the screen's edge", 40, 30, 30, 25, {50, 35}},
        {"on a screen of 0 x 0", 0, 0, 0, 0, {20, 10}},
        {"beside a screen lower than it", 60, 4, 35, 0, {60, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto picture = named(placed(gif, c.screenWidth, c.screenHeight, c.left, c.top));
        ASSERT_NE(picture, nullptr);
        const QImage& raster = picture->raster();
        ASSERT_EQ(raster.size(), c.canvas);
        EXPECT_EQ(picture->size(), c.canvas);
        const QRect image(c.left, c.top, 20, 10);
        EXPECT_EQ(raster.hasAlphaChannel(), image != raster.rect());
        int wrong = 0;
        for (int y = 0; y < raster.height(); ++y)
            for (int x = 0; x < raster.width(); ++x) {
                const QRgb p = raster.pixel(x, y);
                const QRgb expected =
                    image.contains(x, y) ? frame.pixel(x - c.left, y - c.top) : QRgb{0};
                wrong += p != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifCanvas, PixelsTheDataLeavesOutAreTransparent) {
    const QImage pattern = fixtures::patternImage(40, 30);
    const Bytes gif = fixtures::gifFile(pattern);
    const std::size_t data = descriptorAt(gif) + 10 + 1; // descriptor, then the LZW code size
    // Sixteen colours in no order LZW finds: data of several sub-blocks.
    QImage full(60, 40, QImage::Format_RGB32);
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            full.setPixel(x, y, qRgb(((x * 7 + y * 13 + x * y) % 16) * 16, 100, 50));
    const Bytes noisy = fixtures::gifFile(full);
    const std::size_t noisyData = descriptorAt(noisy) + 10 + 1;
    ASSERT_GT(noisy.size(), noisyData + 600);
    QImage green(4, 4, QImage::Format_RGB32); // index 1 of the crafted files' table
    green.fill(QColor(0, 255, 0));
    struct Case {
        const char* label;
        Bytes file;
        const QImage& whole;
        int least, most; // pixels shown, in row order
    } cases[] = {
        {"cut after the LZW code size", fixtures::truncated(gif, data), pattern, 0, 0},
        // Two 3-bit codes: the clear code and one pixel.
        {"cut after its first data byte", fixtures::truncated(gif, data + 2), pattern, 1, 1},
        // Every code yields a pixel at least, and takes 12 bits at most.
        {"cut inside its first sub-block", fixtures::truncated(noisy, noisyData + 101), full, 66,
         2399},
        {"cut inside a later sub-block", fixtures::truncated(noisy, noisyData + 600), full, 390,
         2399},
        {"with 2 of 16 pixels before its end code", crafted({.codes = {4, 1, 1, 5}}), green, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto picture = named(c.file);
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(picture->raster().hasAlphaChannel());
        const int shown = shownPrefix(picture->raster(), c.whole);
        EXPECT_GE(shown, c.least);
        EXPECT_LE(shown, c.most);
        EXPECT_NE(loadPictureField(blob(c.file), {}), nullptr) << "without a header";
    }
}

TEST(GifCanvas, AFirstImageWithAllItsPixelsIsShownWhateverFollowsIt) {
    const QImage first = fixtures::patternImage(40, 30);
    const Bytes gif = fixtures::gifFile(first);
    ASSERT_EQ(gif.back(), 0x3b);
    const Bytes header(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(blocksStart(gif)));
    const auto blocks = [](const Bytes& file) {
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(blocksStart(file)), file.end() - 1);
    };
    // Two colours, left then right in the order they first appear, so both images share a
    // table: the second has them one above the other.
    QImage second(40, 30, QImage::Format_RGB32);
    second.fill(fixtures::kPatternRight);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 40; ++x)
            second.setPixelColor(x, y, fixtures::kPatternLeft);
    const Bytes frame1 = blocks(gif);
    const Bytes frame2 = blocks(fixtures::gifFile(second));
    Bytes nul = gif;
    nul.insert(nul.end() - 1, 0);

    const std::pair<const char*, Bytes> shown[] = {
        {"as written", gif},
        {"without its trailer", fixtures::truncated(gif, gif.size() - 1)},
        {"without block terminator and trailer", fixtures::truncated(gif, gif.size() - 2)},
        {"with a NUL before the trailer", nul},
        {"animated, both frames whole", cat(cat(cat(header, frame1), frame2), {0x3b})},
        {"animated, second frame cut", cat(cat(header, frame1), fixtures::truncated(frame2, 20))},
        {"animated, second frame's descriptor cut", cat(cat(header, frame1), {0x2c, 0, 0})},
    };
    for (const auto& [label, file] : shown) {
        SCOPED_TRACE(label);
        const auto picture = named(file);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->raster(), first.convertToFormat(QImage::Format_RGB32));
        EXPECT_NE(loadPictureField(blob(file), {}), nullptr) << "without a header";
    }
}

TEST(GifCanvas, TheTransparentIndexIsTransparentEvenOutsideTheTable) {
    // Index 3 of a two-colour table: transparent pixels, not colours the table lacks.
    const auto picture = named(crafted({.transparent = 3, .codes = {4, 1, 3, 3, 5}}));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->raster().pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(qAlpha(picture->raster().pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(picture->raster().pixel(2, 0)), 0);
}

TEST(GifRefused, FilesWithoutAnImageOrItsColoursAreNoPicture) {
    const Bytes gif = fixtures::gifFile(fixtures::patternImage(40, 30));
    const Bytes start = fixtures::truncated(gif, blocksStart(gif));
    // A plain-text extension: its 12-byte header (grid, cell, colours), one sub-block of text.
    const Bytes plainText = {0x21, 0x01, 12, 0, 0, 0,   0,   40,  0,   30,  0,
                             8,    8,    1,  0, 5, 'h', 'e', 'l', 'l', 'o', 0};
    Bytes codeSize9 = crafted({});
    codeSize9[codeSize9.size() - 6] = 9;
    ASSERT_EQ(crafted({})[codeSize9.size() - 6], 2);
    struct Case {
        const char* label;
        Bytes file;
        const char* error;
    } cases[] = {
        {"header and colour table only", start, "The GIF data ends too early"},
        {"no image before the trailer", cat(start, {0x3b}), "The GIF file holds no image"},
        {"only a plain-text extension", cat(cat(start, plainText), {0x3b}),
         "The GIF file holds no image"},
        {"no colour table", crafted({.tableEntries = 0}), "The GIF image has no colour table"},
        {"indices beyond its table", crafted({.codes = {4, 1, 3, 5}}),
         "The GIF image uses colours its colour table lacks"},
        {"an LZW code size of 9", codeSize9, "The GIF data is damaged"},
        {"an LZW code size of 0", crafted({.codeSize = 0, .codes = {}}), "The GIF data is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(namedError(c.file), c.error);
        EXPECT_EQ(loadPictureField(blob(c.file), {}), nullptr);
    }
}

TEST(GifRefused, ACanvasNeedsDataThatCouldFillIt) {
    // One pixel of data: a canvas of up to 1024 x 1024 needs no more, a larger one does.
    const Bytes onePixel = crafted({.width = 1, .height = 1});
    const auto shown = named(placed(onePixel, 1024, 1024, 0, 0));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), QSize(1024, 1024));
    EXPECT_EQ(shown->raster().pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(qAlpha(shown->raster().pixel(1023, 1023)), 0);
    EXPECT_EQ(namedError(placed(onePixel, 1025, 1024, 0, 0)),
              "The GIF data is too short for 1025 x 1024 pixels");
    EXPECT_EQ(namedError(placed(onePixel, 8000, 8000, 0, 0)),
              "The GIF data is too short for 8000 x 8000 pixels");

    // A genuine picture of one colour compresses to about 1300 pixels a byte, and shows.
    QImage plain(4000, 4000, QImage::Format_RGB32);
    plain.fill(fixtures::kPatternLeft);
    const Bytes big = fixtures::gifFile(plain);
    ASSERT_LT(big.size(), 20000u);
    const auto picture = named(big);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(4000, 4000));
    EXPECT_EQ(picture->raster().pixelColor(3999, 3999), fixtures::kPatternLeft);
}

} // namespace
