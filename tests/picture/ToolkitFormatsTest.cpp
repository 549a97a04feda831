// The formats read through the toolkit's readers, where the file layout decides more than the
// reader does: pictures whose every pixel is present although their end is not, the image a
// multi-image file shows, and format details the reader gets wrong on its own.
#include "core/Errors.h"
#include "picture/IcnsFile.h"
#include "picture/PictureField.h"
#include "support/FixturePictures.h"
#include "support/NamedPicture.h"

#include <QBuffer>
#include <QImageReader>
#include <array>
#include <bit>
#include <gtest/gtest.h>
#include <string>

using namespace blobview;
using fixtures::Bytes;
using fixtures::named;
using fixtures::namedError;

namespace {

// Copies the bytes into shared, immutable storage, the form loadPictureField takes; the caller's
// vector stays its own.
TSharedPictureBytes blob(const Bytes& bytes) {
    return std::make_shared<const TPictureBytes>(bytes);
}

// `a` is taken by value: a temporary is moved in, a named vector is copied and stays unchanged.
// That makes file = cat(file, info) correct, at the cost of a copy each time.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// --- BMP ---------------------------------------------------------------------------------------

/// A BMP of a 2-colour palette (kPatternLeft, kPatternRight) with `pixels` as its pixel data,
/// compressed as `compression` (0 none, 1 RLE8, 2 RLE4) at `bits` a pixel.
Bytes paletteBmp(int width, int height, int bits, std::uint32_t compression, const Bytes& pixels) {
    Bytes out;
    fixtures::append(out, "BM");
    // File header, info header and two palette entries of 4 bytes: the pixels start at byte 62.
    const std::uint32_t offset = 14 + 40 + 8;
    fixtures::appendLe32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    fixtures::appendLe32(out, 0);
    fixtures::appendLe32(out, offset);
    fixtures::appendLe32(out, 40);
    fixtures::appendLe32(out, static_cast<std::uint32_t>(width));
    // A positive height means that the first row in the file is the bottom one.
    fixtures::appendLe32(out, static_cast<std::uint32_t>(height));
    fixtures::appendLe16(out, 1);
    fixtures::appendLe16(out, static_cast<unsigned>(bits));
    fixtures::appendLe32(out, compression);
    fixtures::appendLe32(out, static_cast<std::uint32_t>(pixels.size()));
    // Two resolutions, the number of colours used, and the number of important ones. The 2 is
    // needed: with 0 a reader assumes a full palette, 256 entries at 8 bits, and would take pixel
    // data for colours.
    for (std::uint32_t v : {0u, 0u, 2u, 0u})
        fixtures::appendLe32(out, v);
    // Palette entries are stored blue, green, red and a zero byte.
    for (const QColor& c : {fixtures::kPatternLeft, fixtures::kPatternRight})
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.green()),
                    static_cast<std::uint8_t>(c.red()), 0});
    return cat(out, pixels);
}

/// RLE rows of a 6 x 3 picture: each row 3 pixels of colour 0, then 3 of colour 1, then the end
/// of the line; `rows` of the 3 rows, then the end-of-bitmap code when `end`.
Bytes rleRows(bool fourBit, int rows, bool end) {
    Bytes out;
    // A pair is a run length and its colour, and 0, 0 ends the line. In RLE4 the colour byte holds
    // two indices that alternate along the run, so three pixels of colour 1 need 0x11; 0x01 would
    // mix both colours.
    for (int y = 0; y < rows; ++y)
        out.insert(out.end(), {3, 0x00, 3, static_cast<std::uint8_t>(fourBit ? 0x11 : 0x01), 0, 0});
    if (end)
        out.insert(out.end(), {0, 1});
    return out;
}

void expectSixByThree(const TPicture& picture, const std::string& label) {
    // An ASSERT in a helper leaves the helper, not the calling test; here it keeps the pixel reads
    // below from running on a picture of another size.
    ASSERT_EQ(picture.size(), QSize(6, 3)) << label;
    for (int y = 0; y < 3; ++y) {
        // Columns 1 and 5 lie inside the two runs of three, away from the change of colour between
        // columns 2 and 3.
        EXPECT_EQ(picture.raster().pixelColor(1, y), fixtures::kPatternLeft) << label << y;
        EXPECT_EQ(picture.raster().pixelColor(5, y), fixtures::kPatternRight) << label << y;
    }
}

// The rule under test is whether all pixels are there, not whether the stream is properly closed.
// Missing codes after the last pixel are accepted, a missing pixel is refused, and an explicit end
// code permits blank rows.
TEST(BmpCompleteness, RunLengthPicturesCoveringEveryRowAreShownWithoutTheirEndCode) {
    for (const bool fourBit : {false, true}) {
        const int bits = fourBit ? 4 : 8;
        const std::uint32_t rle = fourBit ? 2 : 1;
        const std::string name = fourBit ? "RLE4" : "RLE8";
        Bytes noEndOfLine = rleRows(fourBit, 3, false);
        // Drops the final 0, 0 pair: 16 of 18 bytes remain, and the third row still has its six
        // pixels.
        noEndOfLine.resize(noEndOfLine.size() - 2);
        const std::pair<std::string, Bytes> shown[] = {
            {"with its end code", rleRows(fourBit, 3, true)},
            {"without its end code", rleRows(fourBit, 3, false)},
            {"without the last end of line", noEndOfLine},
        };
        for (const auto& [label, pixels] : shown) {
            const auto picture = named("bmp", paletteBmp(6, 3, bits, rle, pixels));
            ASSERT_NE(picture, nullptr) << name << ' ' << label;
            expectSixByThree(*picture, name + ' ' + label);
        }
        Bytes halfRow = rleRows(fourBit, 2, false);
        // The third row gets a single run of 3, half of its 6 pixels, with nothing after it.
        halfRow.insert(halfRow.end(), {3, 0});
        const std::pair<std::string, Bytes> refused[] = {
            {"the last row missing", rleRows(fourBit, 2, false)},
            {"the last row cut", halfRow},
            {"no pixels at all", {}},
        };
        // namedError gives the message of the refusal, so these cases also make sure that the
        // loader fails for the expected reason.
        for (const auto& [label, pixels] : refused)
            EXPECT_EQ(namedError("bmp", paletteBmp(6, 3, bits, rle, pixels)),
                      "The BMP data ends too early")
                << name << ' ' << label;
        // An early end code leaves the rest blank on purpose: nothing is missing.
        EXPECT_NE(named("bmp", paletteBmp(6, 3, bits, rle, rleRows(fourBit, 1, true))), nullptr)
            << name;
    }
}

TEST(BmpCompleteness, ABitmapLackingOnlyItsLastRowsPaddingIsShown) {
    // 5 pixels of 24 bits: 15 bytes a row, padded to 16. The last row in the file is the top.
    QImage image = fixtures::patternImage(5, 3);
    // This pixel ends the top row, and the top row ends the file. Its three bytes are followed by
    // the one padding byte, so it is the first to suffer when the file is cut.
    image.setPixelColor(4, 0, QColor(10, 200, 90));
    const Bytes bmp = fixtures::qtFile(image, "bmp");
    // Byte 28 is the low byte of the bits per pixel, 14 bytes into the info header. The arithmetic
    // of this test holds only for 24-bit rows.
    ASSERT_EQ(bmp[28], 24);
    const auto whole = named("bmp", bmp);
    ASSERT_NE(whole, nullptr);
    // One byte less removes just the padding. Two bytes less, below, also take the last byte of
    // the marked pixel.
    const auto unpadded = named("bmp", fixtures::truncated(bmp, bmp.size() - 1));
    ASSERT_NE(unpadded, nullptr);
    EXPECT_EQ(unpadded->raster(), whole->raster());
    EXPECT_EQ(unpadded->raster().pixelColor(4, 0), QColor(10, 200, 90));
    // A pixel byte short: refused.
    EXPECT_EQ(namedError("bmp", fixtures::truncated(bmp, bmp.size() - 2)),
              "The BMP data ends too early");
}

/// A top-down BMP of 16-bit pixels, one row, with `masks` (red, green, blue) as bit fields, or
/// the default 5-5-5 layout when there are none.
Bytes sixteenBitBmp(const std::vector<std::uint16_t>& pixels,
                    const std::vector<std::uint32_t>& masks) {
    Bytes out;
    fixtures::append(out, "BM");
    // The masks stand between header and pixels: three of them move the start of the pixels from
    // byte 54 to byte 66.
    const auto offset = static_cast<std::uint32_t>(14 + 40 + 4 * masks.size());
    // Rows are padded to a multiple of 4 bytes. The 97 pixels of the 5-6-5 test take 194 bytes, so
    // the stride is (194 + 3) / 4 * 4 = 196.
    const auto stride = static_cast<std::uint32_t>((pixels.size() * 2 + 3) / 4 * 4);
    fixtures::appendLe32(out, offset + stride);
    fixtures::appendLe32(out, 0);
    fixtures::appendLe32(out, offset);
    fixtures::appendLe32(out, 40);
    fixtures::appendLe32(out, static_cast<std::uint32_t>(pixels.size()));
    fixtures::appendLe32(out, static_cast<std::uint32_t>(-1)); // top-down, one row
    fixtures::appendLe16(out, 1);
    fixtures::appendLe16(out, 16);
    // Compression 3 announces bit fields; 0 leaves the reader to its default layout.
    fixtures::appendLe32(out, masks.empty() ? 0 : 3);
    // Image size, two resolutions and two colour counts, all of which may be zero here.
    for (int i = 0; i < 5; ++i)
        fixtures::appendLe32(out, 0);
    for (std::uint32_t m : masks)
        fixtures::appendLe32(out, m);
    for (std::uint16_t p : pixels)
        fixtures::appendLe16(out, p);
    // Adds the padding of the row as zero bytes, two of them for 97 pixels.
    out.resize(offset + stride, 0);
    return out;
}

/// `value` of `bits` bits widened to 8 by repeating its high bits.
int widened(int value, int bits) {
    // `bits` must be from 1 to 8: with 0 the loop would not advance. For 22 in 5 bits, 22 << 3 =
    // 176 (10110000), and 176 >> 5 = 5 fills the low bits to give 181 (10110101). The highest
    // level, 31, becomes 248 | 7 = 255, which a plain shift would miss.
    int out = value << (8 - bits);
    for (int shift = bits; shift < 8; shift += bits)
        out |= out >> shift;
    return out;
}

TEST(BmpChannels, FiveAndSixBitChannelsAreWidenedSoWhiteIsWhite) {
    // Every level of each channel, and white.
    std::vector<std::uint16_t> rgb565 = {0xffff};
    // Red and blue carry the same level in one pixel, so 32 pixels cover both channels. The row is
    // white at 0, these at 1 to 32, and the green levels at 33 to 96.
    for (int v = 0; v < 32; ++v)
        rgb565.push_back(static_cast<std::uint16_t>(v << 11 | v));
    for (int v = 0; v < 64; ++v)
        rgb565.push_back(static_cast<std::uint16_t>(v << 5));
    const auto picture = named("bmp", sixteenBitBmp(rgb565, {0xf800, 0x07e0, 0x001f}));
    ASSERT_NE(picture, nullptr);
    const QImage& r = picture->raster();
    EXPECT_EQ(r.pixelColor(0, 0), QColor(255, 255, 255));
    for (int v = 0; v < 32; ++v)
        EXPECT_EQ(r.pixelColor(1 + v, 0), QColor(widened(v, 5), 0, widened(v, 5))) << v;
    // Green has 6 bits, hence 64 levels; 33 skips the white pixel and the 32 before it.
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(r.pixelColor(33 + v, 0), QColor(0, widened(v, 6), 0)) << v;

    // 16 bits without masks are 5-5-5.
    std::vector<std::uint16_t> rgb555 = {0x7fff};
    // Green lies in bits 5 to 9 in this layout, with 5 bits instead of 6. The top bit belongs to
    // no channel, which is why white is 0x7fff.
    for (int v = 0; v < 32; ++v)
        rgb555.push_back(static_cast<std::uint16_t>(v << 5));
    const auto plain = named("bmp", sixteenBitBmp(rgb555, {}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->raster().pixelColor(0, 0), QColor(255, 255, 255));
    for (int v = 0; v < 32; ++v)
        EXPECT_EQ(plain->raster().pixelColor(1 + v, 0), QColor(0, widened(v, 5), 0)) << v;

    // Eight bits a channel are left as they are.
    const QImage full = fixtures::patternImage(6, 2);
    // Guards against the widening being applied to channels that are already full.
    const auto eight = named("bmp", fixtures::qtFile(full, "bmp"));
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->raster().pixelColor(0, 0), fixtures::kPatternLeft);
}

/// A top-down BMP of `pixels` (one row, 16 or 32 bits each) with an info header of
/// `infoSize` bytes. Its masks (red, green, blue, alpha) stand inside the header from 52
/// bytes on, as many as fit; after a 40-byte one, three for BI_BITFIELDS (3) and four for
/// BI_ALPHABITFIELDS (6).
Bytes maskedBmp(std::uint32_t infoSize, int bits, std::uint32_t compression,
                const std::array<std::uint32_t, 4>& masks,
                const std::vector<std::uint32_t>& pixels) {
    // The info header is built apart from the file so that its final size, including masks that
    // follow a 40-byte header, can give the offset of the pixels.
    Bytes info;
    fixtures::appendLe32(info, infoSize);
    fixtures::appendLe32(info, static_cast<std::uint32_t>(pixels.size()));
    fixtures::appendLe32(info, static_cast<std::uint32_t>(-1));
    fixtures::appendLe16(info, 1);
    fixtures::appendLe16(info, static_cast<unsigned>(bits));
    fixtures::appendLe32(info, compression);
    for (int i = 0; i < 5; ++i)
        fixtures::appendLe32(info, 0);
    // A 52-byte header has room for (52 - 40) / 4 = 3 masks, and a 56-byte one for 4; 108 and 124
    // would fit more and are held at 4. With 40 bytes there is no room inside, so the compression
    // decides how many follow.
    const std::size_t maskCount = infoSize > 40      ? std::min<std::size_t>((infoSize - 40) / 4, 4)
                                  : compression == 6 ? 4
                                  : compression == 3 ? 3
                                                     : 0;
    for (std::size_t i = 0; i < maskCount; ++i)
        fixtures::appendLe32(info, masks[i]);
    // The larger of the two sizes is used so that masks behind a 40-byte header are not cut off:
    // with compression 6 it stays at 56 bytes, while a 108-byte header is filled up with zeros.
    info.resize(std::max<std::size_t>(info.size(), infoSize), 0);
    if (infoSize >= 108)
        info[56] = 'B', info[57] = 'G', info[58] = 'R', info[59] = 's'; // LCS_sRGB
    Bytes out;
    fixtures::append(out, "BM");
    const auto offset = static_cast<std::uint32_t>(14 + info.size());
    // Five 16-bit pixels take 10 bytes and are padded to 12; 32-bit rows need no padding.
    const auto stride = static_cast<std::uint32_t>((pixels.size() * bits / 8 + 3) / 4 * 4);
    fixtures::appendLe32(out, offset + stride);
    fixtures::appendLe32(out, 0);
    fixtures::appendLe32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    for (std::uint32_t p : pixels)
        bits == 16 ? fixtures::appendLe16(out, p) : fixtures::appendLe32(out, p);
    out.resize(offset + stride, 0);
    return out;
}

/// What a pixel of the masked BMP shows: each channel's bits widened to 8 (high bits repeated,
/// or the top 8 of more); opaque where there is no alpha mask.
QRgb maskedColour(std::uint32_t pixel, const std::array<std::uint32_t, 4>& masks, bool alpha) {
    // Channels that the loop does not reach keep these values, which makes a pixel without an
    // alpha mask opaque.
    int channel[4] = {0, 0, 0, 255};
    // `alpha` must be false where the fourth mask is 0. An empty mask has no lowest bit to shift
    // down to and no width to widen from.
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        const std::uint32_t mask = masks[std::size_t(c)];
        const int n = std::popcount(mask);
        // The mask's lowest set bit gives the shift, and its number of set bits the width. With
        // the 4444 masks, 0x8f21 has red 0xf, green 0x2, blue 0x1 and alpha 0x8, widened to 0xff,
        // 0x22, 0x11 and 0x88.
        const auto v = static_cast<int>((pixel & mask) >> std::countr_zero(mask));
        channel[c] = n >= 8 ? v >> (n - 8) : widened(v, n);
    }
    return qRgba(channel[0], channel[1], channel[2], channel[3]);
}

// Runs the same colours through headers of different sizes and computes what to expect from the
// masks alone, independently of the picture reader. Changing a mask or a pixel therefore needs no
// new expected values.
TEST(BmpHeaders, EveryInfoHeaderSizeShowsItsBitfieldsAndAlpha) {
    using Masks = std::array<std::uint32_t, 4>;
    // Masks are listed as red, green, blue, alpha, whatever their place in the pixel.
    const Masks argb = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    const Masks rgba = {0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff};
    const Masks argb4444 = {0x0f00, 0x00f0, 0x000f, 0xf000};
    const Masks rgb565 = {0xf800, 0x07e0, 0x001f, 0};
    const std::vector<std::uint32_t> wide = {0x80ff2000, 0xff10ff30, 0x40000cff, 0x00ffffff,
                                             0xffffffff};
    // The first four colours of `wide` with their bytes in RGBA order: 0x80ff2000 becomes
    // 0xff200080. A reader that ignored the masks would mix up the channels.
    const std::vector<std::uint32_t> rgbaWide = {0xff200080, 0x10ff30ff, 0x000cff40, 0xffffff00};
    const std::vector<std::uint32_t> narrow = {0x8f21, 0xf1f3, 0x40cf, 0x0fff, 0xffff};
    const std::vector<std::uint32_t> rgb16 = {0xffff, 0xf800, 0x07e0, 0x001f, 0x1234};
    struct Case {
        std::uint32_t infoSize;
        int bits;
        std::uint32_t compression;
        // References to the locals above, which therefore have to outlive the table.
        const Masks& masks;
        const std::vector<std::uint32_t>& pixels;
        // Says whether the alpha mask reaches the file and is not zero. A 40-byte header with
        // compression 3 and a 52-byte one carry three masks, so the top byte of the `argb` pixels
        // is ignored there; the 5-6-5 cases have no alpha at all.
        bool alpha;
    } cases[] = {
        {40, 32, 3, argb, wide, false},       {40, 32, 6, argb, wide, true},
        {52, 32, 3, argb, wide, false},       {56, 32, 3, argb, wide, true},
        {56, 32, 3, rgba, rgbaWide, true},    {56, 16, 3, argb4444, narrow, true},
        {108, 32, 3, argb, wide, true},       {108, 32, 3, rgba, rgbaWide, true},
        {108, 16, 3, argb4444, narrow, true}, {124, 32, 3, argb, wide, true},
        {124, 16, 3, argb4444, narrow, true}, {40, 16, 3, rgb565, rgb16, false},
        {52, 16, 3, rgb565, rgb16, false},    {56, 16, 3, rgb565, rgb16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.infoSize) + "-byte header, " + std::to_string(c.bits) +
                     " bits, compression " + std::to_string(c.compression) + ", red mask " +
                     std::to_string(c.masks[0]));
        const auto picture =
            named("bmp", maskedBmp(c.infoSize, c.bits, c.compression, c.masks, c.pixels));
        ASSERT_NE(picture, nullptr);
        const QImage& r = picture->raster();
        // Must hold before the loop, which reads one column for each source pixel.
        ASSERT_EQ(r.size(), QSize(int(c.pixels.size()), 1));
        // The comparison includes alpha and is exact. For 0x00ffffff it expects white at alpha 0,
        // a colour that a premultiplied raster could not keep.
        for (std::size_t x = 0; x < c.pixels.size(); ++x)
            EXPECT_EQ(r.pixel(int(x), 0), maskedColour(c.pixels[x], c.masks, c.alpha))
                << "pixel " << x;
    }
}

TEST(BmpHeaders, CoreAndOs2HeadersShowTheirPixels) {
    // A 12-byte core header and a 64-byte OS/2 one, 24 bits a pixel, one row of three.
    for (std::uint32_t infoSize : {12u, 64u}) {
        SCOPED_TRACE(infoSize);
        Bytes info;
        fixtures::appendLe32(info, infoSize);
        // The core header stores width and height in 16 bits each, the longer one in 32. Planes
        // and bit count follow in both, at different offsets.
        if (infoSize == 12) {
            fixtures::appendLe16(info, 3);
            fixtures::appendLe16(info, 1);
        } else {
            fixtures::appendLe32(info, 3);
            fixtures::appendLe32(info, 1);
        }
        fixtures::appendLe16(info, 1);
        fixtures::appendLe16(info, 24);
        // Fills the longer header with zeros, which includes compression 0; the 12-byte header is
        // already complete and does not change.
        info.resize(infoSize, 0);
        Bytes file;
        fixtures::append(file, "BM");
        const auto offset = static_cast<std::uint32_t>(14 + infoSize);
        // The single row takes 9 bytes for its three pixels and 3 of padding.
        fixtures::appendLe32(file, offset + 12);
        fixtures::appendLe32(file, 0);
        fixtures::appendLe32(file, offset);
        file = cat(file, info);
        file = cat(file, {30, 20, 10, 255, 0, 0, 0, 255, 0, 0, 0, 0}); // BGR, then padding
        const auto picture = named("bmp", file);
        ASSERT_NE(picture, nullptr);
        // Three different colours show a swapped byte order: 30, 20, 10 in the file has to come
        // out as red 10, green 20, blue 30.
        EXPECT_EQ(picture->raster().pixel(0, 0), qRgb(10, 20, 30));
        EXPECT_EQ(picture->raster().pixel(1, 0), qRgb(0, 0, 255));
        EXPECT_EQ(picture->raster().pixel(2, 0), qRgb(0, 255, 0));
    }
}

// --- Icons -------------------------------------------------------------------------------------

/// An icon (type 1) or cursor (type 2) file of one 32-bit bitmap image: colour `colour` with
/// `alpha` in every pixel, and an AND mask whose left half is set (transparent).
Bytes iconWithMask(int type, int side, QColor colour, std::uint8_t alpha) {
    Bytes dib;
    fixtures::appendLe32(dib, 40);
    fixtures::appendLe32(dib, static_cast<std::uint32_t>(side));
    // In an icon the height field counts the colour rows and the mask rows together, so it is
    // twice the visible height.
    fixtures::appendLe32(dib, static_cast<std::uint32_t>(2 * side));
    fixtures::appendLe16(dib, 1);
    fixtures::appendLe16(dib, 32);
    // Compression, image size, two resolutions and two colour counts; compression 0 means plain
    // pixels.
    for (int i = 0; i < 6; ++i)
        fixtures::appendLe32(dib, 0);
    for (int i = 0; i < side * side; ++i)
        dib.insert(dib.end(), {static_cast<std::uint8_t>(colour.blue()),
                               static_cast<std::uint8_t>(colour.green()),
                               static_cast<std::uint8_t>(colour.red()), alpha});
    // The mask has one bit a pixel, with rows padded to 4 bytes. At side 16 the result is (16 +
    // 31) / 32 * 4 = 4 bytes, of which 2 carry pixels.
    const int maskStride = (side + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < maskStride; ++i) {
            std::uint8_t bits = 0;
            // 8 * i + b is the column, and the highest bit is the leftmost pixel. At side 16,
            // columns 0 to 7 are set: the first byte is 0xff and the other three are 0.
            for (int b = 0; b < 8; ++b)
                if (8 * i + b < side / 2)
                    bits |= static_cast<std::uint8_t>(0x80 >> b);
            dib.push_back(bits);
        }
    // Reserved word, type, and a count of one image, each as a little-endian 16-bit value.
    Bytes file = {0, 0, static_cast<std::uint8_t>(type), 0, 1, 0};
    // Width and height take one byte each, so a side from 1 to 255 is stored as it stands.
    file.insert(file.end(),
                {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(side), 0, 0});
    fixtures::appendLe16(file, type == 1 ? 1 : 0); // planes, or the cursor's hot spot
    fixtures::appendLe16(file, type == 1 ? 32 : 0);
    fixtures::appendLe32(file, static_cast<std::uint32_t>(dib.size()));
    // The image starts right after the 6-byte file header and the single 16-byte entry.
    fixtures::appendLe32(file, 22);
    return cat(file, dib);
}

TEST(IconMask, ThirtyTwoBitImagesWithoutAlphaUseTheirAndMask) {
    const QColor colour(30, 160, 220);
    for (const auto& [header, type] : {std::pair{"ico", 1}, std::pair{"cur", 2}}) {
        // Alpha 0 in all pixels would make the whole icon invisible if it were believed. The mask
        // then decides: column 3 lies in its transparent left half, column 12 in the right half.
        const auto masked = named(header, iconWithMask(type, 16, colour, 0));
        ASSERT_NE(masked, nullptr) << header;
        ASSERT_EQ(masked->size(), QSize(16, 16)) << header;
        EXPECT_EQ(qAlpha(masked->raster().pixel(3, 5)), 0) << header;
        EXPECT_EQ(masked->raster().pixelColor(12, 5), colour) << header;
        // The bottom row comes first in the file and its mask row directly follows the colour
        // rows, so this probe would show a mask read from the wrong place.
        EXPECT_EQ(masked->raster().pixelColor(12, 15), colour) << header;
    }
    // Meant alpha wins over the mask: every pixel opaque, the mask notwithstanding.
    const auto opaque = named("ico", iconWithMask(1, 16, colour, 255));
    ASSERT_NE(opaque, nullptr);
    // Column 3 is marked transparent in the mask and must keep its colour here.
    EXPECT_EQ(opaque->raster().pixelColor(3, 5), colour);
}

/// An Apple icon element: its type, its length, then `data`.
Bytes element(std::string_view type, const Bytes& data) {
    // The length is big-endian and counts the 8 bytes of type and length as well: 4 bytes of data
    // give 12.
    Bytes out = text(type);
    fixtures::appendBe32(out, static_cast<std::uint32_t>(8 + data.size()));
    return cat(out, data);
}

Bytes icnsFile(const std::vector<Bytes>& elements) {
    // Copies the growing body for each element, which is fine for a few hundred parts; the test
    // with 400 000 parts builds its file by hand instead.
    Bytes body;
    for (const Bytes& e : elements)
        body = cat(body, e);
    Bytes out = text("icns");
    fixtures::appendBe32(out, static_cast<std::uint32_t>(8 + body.size()));
    return cat(out, body);
}

Bytes pngOf(int side, QColor colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return fixtures::qtFile(image, "png");
}

/// A 16 x 16 24-bit element (is32) of one colour, its channels run-length coded.
Bytes is32(QColor colour) {
    // The channels follow one another, first all of red, then green, then blue; they are not
    // interleaved by pixel.
    Bytes data;
    for (int channel : {colour.red(), colour.green(), colour.blue()})
        for (int run = 0; run < 2; ++run) // two runs of 128
            data.insert(data.end(), {0xff, static_cast<std::uint8_t>(channel)});
    return element("is32", data);
}

TEST(IcnsImages, TheLargestImageIsShownWhereverItStands) {
    const QColor small(200, 30, 40), large(20, 60, 210), other(10, 180, 20);
    // One byte of alpha for each of the 16 x 16 pixels, row by row: columns 0 to 7 become
    // transparent, the rest stay opaque.
    Bytes halfMask(256, 0xff);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            halfMask[static_cast<std::size_t>(16 * y + x)] = 0;
    struct Case {
        const char* label;
        Bytes file;
        QSize size;
        QColor colour; // at the right half
        bool leftTransparent;
    };
    // The order and the type names are chosen to mislead. In the second case ic08, a type for
    // large images, holds a 32-pixel PNG and must lose to the 64-pixel one under icp4. In the
    // third, the ic10 data is no more than the start of a JPEG 2000 file. In the last, the mask
    // stands before its image, with another element between them.
    const Case cases[] = {
        {"PNG images, the largest second",
         icnsFile({element("icp4", pngOf(16, small)), element("ic07", pngOf(128, large)),
                   element("icp5", pngOf(32, other))}),
         {128, 128},
         large,
         false},
        {"a PNG's own size decides, not its type's",
         icnsFile({element("ic08", pngOf(32, small)), element("icp4", pngOf(64, large))}),
         {64, 64},
         large,
         false},
        {"the largest cannot be read: the next largest",
         icnsFile({element("icp4", pngOf(16, small)),
                   element("ic10", {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}),
                   element("icp5", pngOf(32, large))}),
         {32, 32},
         large,
         false},
        {"a 24-bit image with its mask kept apart",
         icnsFile({element("s8mk", halfMask), element("ics#", Bytes(64, 0)), is32(other)}),
         {16, 16},
         other,
         true},
    };
    for (const Case& c : cases) {
        const auto picture = named("icns", c.file);
        ASSERT_NE(picture, nullptr) << c.label;
        EXPECT_EQ(picture->size(), c.size) << c.label;
        const QImage& r = picture->raster();
        // Two probes in the middle row, one near each edge. The right one identifies the image by
        // its colour, the left one shows whether the mask was applied.
        EXPECT_EQ(r.pixelColor(r.width() - 2, r.height() / 2), c.colour) << c.label;
        EXPECT_EQ(qAlpha(r.pixel(1, r.height() / 2)), c.leftTransparent ? 0 : 255) << c.label;
    }
}

TEST(IcnsImages, PartsAndAttemptsAreBounded) {
    // 400 000 parts of 12 bytes, 4.8 MB: refused from the count alone.
    Bytes tiny;
    // Appends in place, because joining this many elements through icnsFile would copy the growing
    // body each time.
    for (int i = 0; i < 400000; ++i) {
        const Bytes e = element("abcd", {1, 2, 3, 4});
        tiny.insert(tiny.end(), e.begin(), e.end());
    }
    Bytes huge = text("icns");
    fixtures::appendBe32(huge, static_cast<std::uint32_t>(8 + tiny.size()));
    huge = cat(huge, tiny);
    EXPECT_EQ(namedError("icns", huge), "The Apple icon image holds more than 256 parts");

    // Just below the cap the picture shows; just above it does not.
    for (const std::size_t parts : {kMaxIcnsParts, kMaxIcnsParts + 1}) {
        // The fillers and the one PNG add up to exactly `parts`. The picture comes last, so it is
        // found only if the list is read to its end at the cap itself.
        std::vector<Bytes> elements(parts - 1, element("abcd", {1, 2, 3, 4}));
        elements.push_back(element("icp4", pngOf(16, fixtures::kPatternLeft)));
        const std::string error = namedError("icns", icnsFile(elements));
        // An empty message means that the picture was shown, so one line covers both sides of the
        // limit.
        EXPECT_EQ(error.empty(), parts <= kMaxIcnsParts) << parts << ": " << error;
    }
    // Undecodable images larger than the one that decodes: tried up to a bound, then refused.
    const Bytes broken = element("ic10", {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10});
    for (const std::size_t failing : {kMaxIcnsAttempts - 1, kMaxIcnsAttempts}) {
        // With one failure fewer than the bound, the last attempt is left for the PNG and it
        // shows. With as many failures as the bound, the attempts are used up before its turn.
        std::vector<Bytes> elements(failing, broken);
        elements.push_back(element("icp4", pngOf(16, fixtures::kPatternLeft)));
        const std::string error = namedError("icns", icnsFile(elements));
        EXPECT_EQ(error.empty(), failing < kMaxIcnsAttempts) << failing << ": " << error;
    }
    // A table of contents listing more parts than the cap.
    Bytes toc;
    // Runs to the cap inclusive and so writes one entry too many, each made of a type and a
    // length. The file itself has just two parts, so the refusal has to come from the entries
    // listed in the table.
    for (std::size_t i = 0; i <= kMaxIcnsParts; ++i) {
        fixtures::append(toc, "icp4");
        fixtures::appendBe32(toc, 16);
    }
    EXPECT_EQ(namedError("icns", icnsFile({element("TOC ", toc),
                                           element("icp4", pngOf(16, fixtures::kPatternLeft))})),
              "The Apple icon image holds more than 256 parts");
}

// --- TIFF --------------------------------------------------------------------------------------

struct TiffEntry {
    // A directory entry as it stands in the file, 12 bytes long. Type 3 is a 16-bit value and type
    // 4 a 32-bit one. `value` holds the value itself when all of it fits into 4 bytes, and
    // otherwise the offset where it is stored.
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

/// Appends one image directory at the end of `file` and returns where it starts; `next` is the
/// offset of the following directory (0 for none).
std::uint32_t appendDirectory(Bytes& file, const std::vector<TiffEntry>& entries,
                              std::uint32_t next) {
    // Taken before anything is appended: this is the offset that the header or the preceding
    // directory has to store.
    const auto at = static_cast<std::uint32_t>(file.size());
    fixtures::appendLe16(file, static_cast<unsigned>(entries.size()));
    // Entries are written in the order given, so callers list them by ascending tag, as TIFF
    // requires. A 16-bit value can be written as 32 bits because little-endian order puts its low
    // half first.
    for (const TiffEntry& e : entries) {
        fixtures::appendLe16(file, e.tag);
        fixtures::appendLe16(file, e.type);
        fixtures::appendLe32(file, e.count);
        fixtures::appendLe32(file, e.value);
    }
    fixtures::appendLe32(file, next);
    return at;
}

void setLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    // Overwrites 4 bytes in place and does not grow the vector, so at + 4 must not exceed its
    // size. It fills in the header's directory offset, which is known only once the directory has
    // been appended.
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// The entries of an uncompressed 8-bit grey image of width x height whose pixels are at `data`.
std::vector<TiffEntry> greyEntries(std::uint32_t width, std::uint32_t height, std::uint32_t data) {
    // The whole image is one strip: the rows per strip equal the height, and the strip's byte
    // count is width * height, at one byte a pixel.
    return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
            {259, 3, 1, 1},     {262, 3, 1, 1},      {273, 4, 1, data},
            {277, 3, 1, 1},     {278, 4, 1, height}, {279, 4, 1, width * height}};
}

// The second page is larger and its directory stands earlier in the file. Neither the largest
// image nor the first directory met is therefore the right answer, but the one that the header
// points to.
TEST(TiffPages, AMultiPageTiffShowsItsFirstPage) {
    // Little-endian mark, the number 42, and a zero offset that is filled in at the end.
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const auto page1 = static_cast<std::uint32_t>(file.size());
    file.resize(file.size() + 4 * 3, 0x40);
    const auto page2 = static_cast<std::uint32_t>(file.size());
    file.resize(file.size() + 6 * 5, 0xc0);
    // Written first because the first page's directory needs this offset as its link to the next.
    const std::uint32_t second = appendDirectory(file, greyEntries(6, 5, page2), 0);
    const std::uint32_t first = appendDirectory(file, greyEntries(4, 3, page1), second);
    setLe32(file, 4, first);

    // Loaded once behind a header that names the type and once by content alone. The loop binds by
    // reference because the elements are unique pointers, which cannot be copied.
    for (const auto& picture : {named("tif", file), loadPictureField(blob(file), {})}) {
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), QSize(4, 3));
        EXPECT_EQ(qGray(picture->raster().pixel(2, 1)), 0x40);
    }
}

/// A TIFF header claiming width x height RGB at `bits` a sample, without pixel data.
Bytes rgbTiffClaiming(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Three 16-bit sample sizes take 6 bytes, too many for an entry's value field, so they are
    // stored here and the entry holds their offset.
    const auto bitsAt = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 3; ++i)
        fixtures::appendLe16(file, bits);
    // The strip's byte count is computed in 32 bits. For 6000 x 6000 at 16 bits the product before
    // the division is 1 728 000 000, which still fits; much larger claims would wrap.
    const std::uint32_t ifd = appendDirectory(file,
                                              {{256, 4, 1, width},
                                               {257, 4, 1, height},
                                               {258, 3, 3, bitsAt},
                                               {259, 3, 1, 1},
                                               {262, 3, 1, 2},
                                               {273, 4, 1, 8},
                                               {277, 3, 1, 3},
                                               {278, 4, 1, height},
                                               {279, 4, 1, width * height * 3 * bits / 8}},
                                              0);
    setLe32(file, 4, ifd);
    return file;
}

TEST(TiffSize, SixteenBitPicturesAreCheckedAtTheBytesTheirRasterNeeds) {
    // 6000 x 6000 at 8 bytes a pixel is 288 MB; at 4 it would pass.
    const std::string sixteen = namedError("tif", rgbTiffClaiming(6000, 6000, 16));
    EXPECT_EQ(
        sixteen,
        "The picture is too large: 6000 x 6000 pixels would need more than 256 MiB of memory");
    // At 8 bits the raster needs 6000 * 6000 * 4 bytes, 144 MB, and passes the size check. The
    // file is still refused, since it has no pixels, but the message must not be the one about
    // memory.
    const std::string eight = namedError("tif", rgbTiffClaiming(6000, 6000, 8));
    EXPECT_FALSE(eight.empty());
    EXPECT_EQ(eight.find("256 MiB"), std::string::npos) << eight;

    // A small 16-bit TIFF shows.
    QImage deep(8, 4, QImage::Format_RGBA64);
    deep.fill(fixtures::kPatternRight);
    const auto picture = named("tiff", fixtures::qtFile(deep, "tiff"));
    ASSERT_NE(picture, nullptr);
    // Compares colours without alpha, at 8 bits a channel, although the source has 16.
    EXPECT_EQ(picture->raster().pixelColor(3, 2).rgb(), fixtures::kPatternRight.rgb());
}

// --- PNM ---------------------------------------------------------------------------------------

TEST(PlainPbm, DigitsAreReadWithOrWithoutSpaces) {
    // 5 x 2: 10110 over 01001.
    const char* shown[] = {
        "P1\n5 2\n1 0 1 1 0\n0 1 0 0 1\n",
        "P1\n5 2\n10110\n01001\n",
        "P1\n5 2\n1011001001",
        "P1\r\n# made by hand\r\n5 # width\r\n2\r\n10110\r\n0100 1\r\n",
        "P1 5 2 1011001001 trailing text",
    };
    // In a PBM, 1 is black and 0 is white, the reverse of the usual grey scale.
    const int black[2][5] = {{1, 0, 1, 1, 0}, {0, 1, 0, 0, 1}};
    for (const char* file : shown) {
        const auto picture = loadPictureField(blob(text(file)), {});
        ASSERT_NE(picture, nullptr) << file;
        ASSERT_EQ(picture->size(), QSize(5, 2)) << file;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(picture->raster().pixelColor(x, y),
                          black[y][x] ? QColor(0, 0, 0) : QColor(255, 255, 255))
                    << file << ' ' << x << ',' << y;
    }
    // The same raster as the toolkit's reader gives where it can read the file.
    const QImage qt = QImage::fromData(QByteArray(shown[0]), "pbm");
    // Makes sure that there is a reference before the comparison. The loader's result can be used
    // without a check below, because the loop above has already asserted it for the same text.
    ASSERT_FALSE(qt.isNull());
    EXPECT_EQ(loadPictureField(blob(text(shown[0])), {})->raster(), qt);

    // The cases separate three reasons. Nine of ten digits is an early end, while a 2, a zero
    // width or a width too big for 32 bits is damage. 60000 x 60000 is refused for its size
    // although its data is short too, so the size is checked first; 3000 x 3000 takes 36 MB at 4
    // bytes a pixel, passes that check and fails for its missing digits.
    const std::pair<const char*, const char*> refused[] = {
        {"P1\n5 2\n10110\n0100", "The PNM data ends too early"},
        {"P1\n5 2\n10110\n01021", "The PNM data is damaged"},
        {"P1\n5\n", "The PNM data ends too early"},
        {"P1\n0 2\n", "The PNM data is damaged"},
        {"P1\n99999999999 2\n", "The PNM data is damaged"},
        {"P1\n60000 60000\n1", "The picture is too large: 60000 x 60000 pixels would need more "
                               "than 256 MiB of memory"},
        {"P1\n3000 3000\n1", "The PNM data ends too early"},
    };
    for (const auto& [file, message] : refused) {
        // The same refusal seen from both sides: a message when the type is named, null when the
        // content alone has to identify the picture.
        EXPECT_EQ(namedError("pbm", text(file)), message) << file;
        EXPECT_EQ(loadPictureField(blob(text(file)), {}), nullptr) << file;
    }
}

} // namespace
