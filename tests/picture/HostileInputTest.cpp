// Picture fields built to hurt the decoders: lengths and sizes that claim far more than the
// data holds, and structures repeated thousands of times. Each must end as an empty view (found
// by content detection) or the decoder's error (named by a header), quickly and without a huge
// allocation. Sizes the PNG, BMP and JPEG decoders refuse and JPEG scan counts are covered by
// PictureFieldTest and JpegDecoderTest.
#include "core/Errors.h"
#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace blobview;
using fixtures::Bytes;

namespace {

TSharedPictureBytes blob(const Bytes& bytes) {
    return std::make_shared<const TPictureBytes>(bytes);
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void setBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

/// Qt's Apple icon image of 16 x 16: "icns", length, a table of contents ("TOC ", 16, then one
/// entry "icp4" with its element's length), then that element. `tocLength` replaces the entry's
/// length and `elementLength` the element's own.
Bytes icns(std::optional<std::uint32_t> tocLength, std::optional<std::uint32_t> elementLength) {
    Bytes file = fixtures::qtFile(fixtures::patternImage(16, 16), "icns");
    EXPECT_EQ(std::memcmp(file.data() + 8, "TOC ", 4), 0) << "Qt's writer changed its layout";
    EXPECT_EQ(std::memcmp(file.data() + 24, "icp4", 4), 0) << "Qt's writer changed its layout";
    if (tocLength)
        setBe32(file, 20, *tocLength);
    if (elementLength)
        setBe32(file, 28, *elementLength);
    return file;
}

/// A baseline 8-bit grey TIFF of width x height written by hand, `rowsPerStrip` rows a strip,
/// every pixel 0x80. With more than one strip, the strip offset and byte count arrays are
/// declared at offsets beyond the end of the file, as a crafted file would.
Bytes tiff(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip) {
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const Entry entries[] = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, 1, 8},                                           // bits per sample
        {259, 3, 1, 1},                                           // no compression
        {262, 3, 1, 1},                                           // black is zero
        {273, 4, strips, strips == 1 ? 200u : 100000u},           // strip offsets
        {277, 3, 1, 1},                                           // samples per pixel
        {278, 4, 1, rowsPerStrip},                                // rows per strip
        {279, 4, strips, strips == 1 ? width * height : 200000u}, // strip byte counts
    };
    Bytes file = {'I', 'I', 42, 0};
    fixtures::appendLe32(file, 8);
    fixtures::appendLe16(file, std::size(entries));
    for (const Entry& e : entries) {
        fixtures::appendLe16(file, e.tag);
        fixtures::appendLe16(file, e.type);
        fixtures::appendLe32(file, e.count);
        fixtures::appendLe32(file, e.value);
    }
    fixtures::appendLe32(file, 0);
    // Pixels only for a picture small enough to be meant; a huge one is all claim.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    file.resize(200 + static_cast<std::size_t>(pixels <= 4096 ? pixels : 16), 0x80);
    return file;
}

/// An icon directory holding a single image of `image` bytes that claims width x height in
/// its own header (a PNG or a BITMAPINFOHEADER).
Bytes iconHolding(const Bytes& image) {
    Bytes file = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    fixtures::appendLe32(file, static_cast<std::uint32_t>(image.size()));
    fixtures::appendLe32(file, 22);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

Bytes dibClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes dib;
    fixtures::appendLe32(dib, 40);
    fixtures::appendLe32(dib, width);
    fixtures::appendLe32(dib, height * 2); // an icon's DIB counts the mask rows too
    fixtures::appendLe16(dib, 1);
    fixtures::appendLe16(dib, 32);
    for (int i = 0; i < 6; ++i)
        fixtures::appendLe32(dib, 0);
    return dib;
}

/// The blocks of a one-image GIF (everything between the global colour table and the trailer)
/// repeated `frames` times.
Bytes gifWithFrames(const QImage& image, int frames) {
    const Bytes gif = fixtures::gifFile(image);
    const std::size_t start = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    Bytes out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(start));
    for (int i = 0; i < frames; ++i)
        out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(start), gif.end() - 1);
    out.push_back(0x3b);
    return out;
}

/// `copies` directory entries that all point at the one image of Qt's icon file.
Bytes iconWithEntries(const QImage& image, int copies) {
    const Bytes ico = fixtures::qtFile(image, "ico");
    const std::uint32_t imageOffset = 6 + 16 * static_cast<std::uint32_t>(copies);
    Bytes out = {0, 0, 1, 0};
    fixtures::appendLe16(out, static_cast<unsigned>(copies));
    for (int i = 0; i < copies; ++i) {
        out.insert(out.end(), ico.begin() + 6, ico.begin() + 18);
        fixtures::appendLe32(out, imageOffset);
    }
    out.insert(out.end(), ico.begin() + 22, ico.end());
    return out;
}

struct HostileCase {
    const char* label;
    const char* header;
    Bytes file;
};

/// The header-named load must throw the decoder's error; without the header the field is no
/// picture and no error.
void expectRefused(const HostileCase& c) {
    EXPECT_THROW(loadPictureField(blob(fixtures::withHeader(c.header, c.file)), {639, 480}),
                 EInvalidGraphic)
        << c.label;
    std::unique_ptr<TPicture> plain;
    EXPECT_NO_THROW(plain = loadPictureField(blob(c.file), {639, 480})) << c.label;
    EXPECT_EQ(plain, nullptr) << c.label;
}

} // namespace

TEST(HostileInput, AppleIconLengthsBeyondTheDataAreRefusedBeforeReading) {
    // Found by fuzzing: the toolkit's reader allocated the length a table of contents declares
    // (4 or 8 GiB from a 150-byte field) before finding the data missing.
    const HostileCase cases[] = {
        {"table of contents claims 4 GiB", "icns", icns(0xfd000076u, {})},
        {"table of contents claims 0 bytes", "icns", icns(0u, {})},
        {"element longer than the file", "icns", icns({}, 0x7fffffffu)},
        {"element shorter than its own header", "icns", icns({}, 4u)},
    };
    for (const auto& c : cases) {
        try {
            loadPictureField(blob(fixtures::withHeader(c.header, c.file)), {639, 480});
            ADD_FAILURE() << c.label << ": decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.message(), "The Apple icon image data ends too early") << c.label;
        }
    }
    // The untouched file still shows.
    const auto sound = loadPictureField(blob(fixtures::withHeader("icns", icns({}, {}))), {});
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->size(), QSize(16, 16));
}

TEST(HostileInput, HugeDeclaredSizesOfTheToolkitFormatsAreRefused) {
    const Bytes gif = fixtures::gifFile(fixtures::patternImage(8, 4));
    Bytes hugeGif = gif;
    for (int i = 6; i < 10; ++i)
        hugeGif[i] = 0xff; // logical screen 65535 x 65535
    const HostileCase cases[] = {
        {"TIFF 100000 x 100000", "tif", tiff(100000, 100000, 100000)},
        {"GIF screen 65535 x 65535", "gif", hugeGif},
        {"binary PPM 60000 x 60000", "ppm", text("P6\n60000 60000\n255\nabcdef")},
        {"ASCII PGM 30000 x 30000", "pgm", text("P2\n30000 30000\n255\n1 2 3\n")},
        {"XPM 60000 x 60000", "xpm",
         text("/* XPM */\nstatic const char *x[] = {\n\"60000 60000 1 1\",\n\"a c #ff0000\",\n"
              "\"a\"};\n")},
        {"XPM with two million colours", "xpm",
         text("/* XPM */\nstatic const char *x[] = {\n\"1 1 2000000 4\",\n\"aaaa c #ff0000\",\n"
              "\"aaaa\"};\n")},
    };
    for (const auto& c : cases)
        expectRefused(c);
    // Icons are found only through their header.
    const HostileCase icons[] = {
        {"icon holding a PNG of 20000 x 20000", "ico",
         iconHolding(fixtures::pngClaimingSize(20000, 20000))},
        {"icon holding a bitmap of 60000 x 60000", "ico", iconHolding(dibClaiming(60000, 60000))},
    };
    for (const auto& c : icons)
        EXPECT_THROW(loadPictureField(blob(fixtures::withHeader(c.header, c.file)), {639, 480}),
                     EInvalidGraphic)
            << c.label;
}

TEST(HostileInput, TiffStripTablesBeyondTheFileAreAnError) {
    // Millions of strips declared in a field of a few hundred bytes: the strip tables cannot be
    // read, so nothing is allocated for them.
    const HostileCase cases[] = {
        {"2 million one-row strips", "tif", tiff(16, 2000000, 1)},
        {"4000 one-row strips of 4000 pixels", "tiff", tiff(4000, 4000, 1)},
        {"60 million strips of one pixel", "tif", tiff(1, 60000000, 1)},
    };
    for (const auto& c : cases)
        expectRefused(c);
    // The same writer with its one strip present gives the picture.
    const auto sound = loadPictureField(blob(tiff(4, 3, 3)), {});
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->size(), QSize(4, 3));
    EXPECT_EQ(qGray(sound->raster().pixel(1, 1)), 0x80);
}

TEST(HostileInput, ThousandsOfFramesOrIconImagesShowOnePicture) {
    // Only the first frame of a GIF is decoded, and only its pixels are checked to be present:
    // the frames after it cost nothing.
    const QImage pattern = fixtures::patternImage(8, 4);
    const auto gif = loadPictureField(blob(gifWithFrames(pattern, 20000)), {639, 480});
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->size(), QSize(8, 4));
    EXPECT_EQ(gif->raster().pixelColor(7, 0), fixtures::kPatternRight);

    // The icon directory is searched for its largest image over a bounded number of entries.
    const Bytes ico = iconWithEntries(fixtures::patternImage(16, 16), 65535);
    const auto icon = loadPictureField(blob(fixtures::withHeader("ico", ico)), {639, 480});
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(16, 16));
    EXPECT_EQ(icon->raster().pixelColor(12, 8), fixtures::kPatternRight);
}
