/*
 * Holds PNG decoding to one reference, what libpng makes of a file. `decodePngDirect` returns a
 * picture for the files it handles itself and an empty optional for others; `decodePng` must end
 * as `decodePngWithLibpng` does, in pixels or in message. The first tests check formats, pixels
 * and consumed bytes against known values, the later ones compare the decoders over many layouts
 * and irregular files. The files come from Qt's writer and from fixtures that lay out a PNG chunk
 * by chunk.
 */
#include "picture/PngDecoder.h"

#include "core/Errors.h"
#include "picture/PngDirectDecoder.h"
#include "support/FixturePictures.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// A 4 x 2 picture: opaque red, half-transparent green, fully transparent blue holding its
/// colour, opaque white; second row the same.
QImage alphaImage(QImage::Format format) {
    // ARGB32 is not premultiplied, so the colour under alpha 0 survives. A premultiplied image
    // would turn 10, 20, 230 into black before the file is written.
    QImage image(4, 2, QImage::Format_ARGB32);
    const QRgb row[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128), qRgba(10, 20, 230, 0),
                        qRgba(255, 255, 255, 255)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, row[x]);
    return image.convertToFormat(format);
}

// Sets the header fields only. Palette, transparency, seed and IDAT size keep their defaults, and
// callers add them where a case needs them.
fixtures::PngLayout pngLayout(std::uint32_t width, std::uint32_t height, int depth, int colour,
                              bool interlaced = false) {
    fixtures::PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    layout.colour = colour;
    layout.interlaced = interlaced;
    return layout;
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

    // Alpha in the file, from a channel or from palette entries, must give ARGB32, and the other
    // files RGB32. The pixels with alpha 0 show that their hidden colour is kept.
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
    // Compares pixels with each other, so it does not matter which colours the file gives to 0 and
    // 1.
    EXPECT_NE(bits.pixel(0, 0), bits.pixel(7, 0));
    EXPECT_EQ(bits.pixel(0, 0), bits.pixel(6, 0));
}

TEST(PngDecoder, ConsumesUpToIendAndFailsOnMissingOrDamagedChunks) {
    const Bytes png = fixtures::qtFile(alphaImage(QImage::Format_ARGB32), "png");
    Bytes trailing = png;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(decodePng(trailing).consumed, png.size());

    Bytes badCrc = png;
    // The CRC begins at 29: 8 signature bytes, 4 of length, 4 of type and 13 of data.
    badCrc[29] ^= 0x01; // inside the IHDR CRC
    // IEND is 12 bytes long, so cutting 13 also takes the last CRC byte of the final IDAT.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"signature only", fixtures::truncated(png, 8)},
        {"last IDAT cut", fixtures::truncated(png, png.size() - 13)},
        {"bad IHDR CRC", badCrc},
    };
    for (const auto& [label, bytes] : cases)
        EXPECT_THROW(decodePng(bytes), EInvalidGraphic) << label;
}

TEST(PngDecoder, APictureCutAfterItsLastRowIsShownAndOneWithRowsMissingIsNot) {
    // Large enough for a 32 KiB window, so both the direct and the libpng path see them.
    for (const bool interlaced : {false, true}) {
        // Without interlacing, 40 rows of one filter byte and 300 * 3 sample bytes inflate to
        // 36040 bytes, more than the 32768 of the window.
        const Bytes png = fixtures::pngOfLayout(pngLayout(300, 40, 8, 2, interlaced));
        const Bytes text = fixtures::pngChunk("tEXt", {'a', 0, 'b'});
        Bytes withText(png.begin(), png.end() - 12);
        withText.insert(withText.end(), text.begin(), text.end());
        const QImage whole = decodePngWithLibpng(png).raster;
        // The last IDAT's CRC is the line between shown and refused. Cutting 12 bytes removes
        // exactly IEND, cutting 6 leaves its length and half its type, and the text chunk loses
        // two CRC bytes; the rows are complete each time. Cutting 14 takes two bytes of the IDAT
        // CRC, and the picture is refused although its pixel data is all there.
        const struct {
            const char* label;
            Bytes bytes;
            bool shown;
        } cases[] = {
            {"IEND missing", fixtures::truncated(png, png.size() - 12), true},
            {"IEND cut in its CRC", fixtures::truncated(png, png.size() - 1), true},
            {"IEND cut in its header", fixtures::truncated(png, png.size() - 6), true},
            {"cut in a text chunk after the pixels",
             fixtures::truncated(withText, withText.size() - 2), true},
            {"cut in the last IDAT's CRC", fixtures::truncated(png, png.size() - 14), false},
            {"cut in the IDAT data", fixtures::truncated(png, png.size() / 2), false},
        };
        for (const auto& c : cases) {
            const std::string label = std::string(c.label) + (interlaced ? ", interlaced" : "");
            // A function pointer carries no default arguments, so the calls below pass the second
            // one as `{}`.
            for (const auto& [path, decode] :
                 {std::pair{"libpng", &decodePngWithLibpng}, std::pair{"either", &decodePng}}) {
                if (!c.shown) {
                    EXPECT_THROW(decode(c.bytes, {}), EInvalidGraphic) << label << " " << path;
                    continue;
                }
                const auto decoded = decode(c.bytes, {});
                EXPECT_EQ(decoded.raster, whole) << label << " " << path;
                // With no whole IEND to mark an earlier end, a cut file counts as consumed to its
                // last byte.
                EXPECT_EQ(decoded.consumed, c.bytes.size()) << label << " " << path;
            }
        }
    }
}

namespace {

/// The variants of the direct decoder's corpus: every colour type at every depth, plain and
/// interlaced, at sizes that leave Adam7 passes empty or partial, with and without
/// transparency, palettes shorter than their indices, the data split over many chunks.
std::vector<std::pair<std::string, fixtures::PngLayout>> corpus() {
    std::vector<std::pair<std::string, fixtures::PngLayout>> variants;
    const std::pair<int, std::vector<int>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // At 1 x 1 only the first of the seven Adam7 passes holds a pixel.
    const QSize sizes[] = {{1, 1}, {5, 3}, {37, 23}, {260, 70}};
    for (const auto& [colour, list] : depths)
        for (const int depth : list)
            for (const bool interlaced : {false, true})
                for (const QSize size : sizes)
                    for (const bool transparent : {false, true}) {
                        // Types 4 and 6 carry an alpha channel, and PNG forbids tRNS beside one.
                        if (transparent && (colour == 4 || colour == 6))
                            continue;
                        fixtures::PngLayout layout =
                            pngLayout(std::uint32_t(size.width()), std::uint32_t(size.height()),
                                      depth, colour, interlaced);
                        // The seed follows the count so far, so layouts in different rounds get
                        // different seeds, and the same ones on each run.
                        layout.seed = static_cast<unsigned>(variants.size() + 1);
                        if (colour == 3) {
                            // Fewer entries than the indices reach: the rest are black.
                            const int entries = std::max(1, (1 << depth) * 3 / 4);
                            // Three quarters of the index range: 192 of 256 entries at depth 8, 1
                            // of 2 at depth 1. The larger products wrap in the cast, which just
                            // varies the colours.
                            for (int i = 0; i < 3 * entries; ++i)
                                layout.palette.push_back(static_cast<std::uint8_t>(i * 37 + 11));
                            // tRNS covers the first half of the palette, at least one entry.
                            // Entries beyond it are opaque.
                            if (transparent)
                                for (int i = 0; i < std::max(1, entries / 2); ++i)
                                    layout.transparency.push_back(
                                        static_cast<std::uint8_t>(i * 53));
                        } else if (transparent) {
                            // The first pixel's value (all zero bits), high bytes set beyond
                            // the depth for 8 bits and less: libpng ignores them.
                            const std::uint8_t high = depth == 16 ? 0 : 0x01;
                            // Grey has one 16-bit sample in tRNS and RGB has three, high byte
                            // first. At depth 8 the stored value is 0x0100, and only its low byte
                            // 0 takes part in the match.
                            for (int i = 0; i < (colour == 2 ? 3 : 1); ++i)
                                layout.transparency.insert(layout.transparency.end(), {high, 0});
                        }
                        // Adds a twin with the same seed but split data before the plain variant.
                        // Both labels stay empty until the loop below, when the layouts are final.
                        if (colour == 2 && depth == 8 && size.width() == 260)
                            variants.push_back({"", layout}), variants.back().second.idatSize = 97;
                        variants.push_back({"", layout});
                    }
    for (auto& [label, layout] : variants)
        label = "colour " + std::to_string(layout.colour) + " depth " +
                std::to_string(layout.depth) + " " + std::to_string(layout.width) + "x" +
                std::to_string(layout.height) + (layout.interlaced ? " interlaced" : "") +
                (layout.transparency.empty() ? "" : " tRNS") +
                (layout.idatSize ? " split IDAT" : "");
    return variants;
}

} // namespace

TEST(PngDecoder, TheDirectDecodeGivesLibpngsPixelsForEveryVariant) {
    int compared = 0;
    for (const auto& [label, layout] : corpus()) {
        const Bytes file = fixtures::pngOfLayout(layout);
        const auto direct = decodePngDirect(file);
        const auto libpng = decodePngWithLibpng(file);
        // 16-bit RGB and RGBA would need inflated rows larger than the raster, and 16-bit
        // alpha keeps its 16 bits: libpng's.
        const bool wide = layout.depth == 16 && layout.colour != 0;
        // The direct decoder must take every variant that is not wide. A refusal fails here, so
        // the `continue` below cannot hide it.
        ASSERT_EQ(direct.has_value(), !wide) << label;
        if (!direct)
            continue;
        ++compared;
        EXPECT_EQ(direct->raster.format(), libpng.raster.format()) << label;
        EXPECT_EQ(direct->raster, libpng.raster) << label;
        EXPECT_EQ(direct->consumed, libpng.consumed) << label;
    }
    // The corpus has 212 variants, 32 of them wide, so 180 are compared. The floor fails the test
    // if the corpus shrinks until little is compared.
    EXPECT_GT(compared, 150);
    // Files of other writers, large enough for a 32 KiB window.
    QImage indexed = fixtures::patternImage(300, 200).convertToFormat(QImage::Format_Indexed8);
    const Bytes others[] = {
        fixtures::qtFile(fixtures::patternImage(300, 200), "png"),
        fixtures::qtFile(alphaImage(QImage::Format_ARGB32).scaled(400, 200), "png"),
        fixtures::qtFile(indexed, "png"),
        fixtures::interlacedPng(alphaImage(QImage::Format_ARGB32).scaled(400, 200)),
    };
    for (const Bytes& file : others) {
        const auto direct = decodePngDirect(file);
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(direct->raster, decodePngWithLibpng(file).raster);
    }
}

// For these files the direct decoder reports no error of its own. It returns nothing, and
// `decodePng` must then give libpng's picture or libpng's message.
TEST(PngDecoder, IrregularFilesAreLeftToLibpngAndEndAsBefore) {
    const fixtures::PngLayout plain = pngLayout(300, 40, 8, 2);
    const Bytes png = fixtures::pngOfLayout(plain);
    // The search hits the chunk's type, and its length field lies 4 bytes before that. The type
    // must occur in `png`: a miss would give the offset 4 bytes before the end.
    const auto at = [&](std::string_view type) {
        return static_cast<std::size_t>(
            std::search(png.begin(), png.end(), type.begin(), type.end()) - png.begin() - 4);
    };
    const auto with = [](Bytes bytes, std::size_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return bytes;
    };
    const auto inserted = [&](const Bytes& chunk, std::size_t before) {
        Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(before));
        out.insert(out.end(), chunk.begin(), chunk.end());
        out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(before), png.end());
        return out;
    };
    const std::size_t idat = at("IDAT");
    Bytes smallWindow = png; // the zlib header claims a 16 KiB window (checksum kept valid)
    {
        const std::uint32_t length = std::uint32_t(png[idat]) << 24 | png[idat + 1] << 16 |
                                     png[idat + 2] << 8 | png[idat + 3];
        Bytes data(png.begin() + static_cast<std::ptrdiff_t>(idat + 8),
                   png.begin() + static_cast<std::ptrdiff_t>(idat + 8 + length));
        // 0x68 is method 8 with window code 6, and the window is 2^(6 + 8) = 16384 bytes.
        data[0] = 0x68;
        // The two header bytes, read as one big-endian number, must divide by 31, so the low five
        // bits are worked out anew and the top three kept. If the byte was 0x9c, 0x80 is kept,
        // 0x6880 = 26752 leaves 30, and 31 - 30 = 1 makes it 0x81: 26753 = 31 * 863.
        data[1] =
            static_cast<std::uint8_t>(31 - (0x68 * 256 + (data[1] & 0xe0)) % 31 + (data[1] & 0xe0));
        const Bytes chunk = fixtures::pngChunk("IDAT", data);
        // The 12 is the length, type and CRC around the data, so the whole old chunk goes and the
        // rebuilt one takes its place.
        smallWindow.erase(smallWindow.begin() + static_cast<std::ptrdiff_t>(idat),
                          smallWindow.begin() + static_cast<std::ptrdiff_t>(idat + 12 + length));
        smallWindow.insert(smallWindow.begin() + static_cast<std::ptrdiff_t>(idat), chunk.begin(),
                           chunk.end());
    }
    // The inserted tEXt has its CRC 11 bytes from its start, so flipping byte 12 damages the
    // checksum and not the text. Bytes 8 up to 33 are the whole IHDR chunk, and the byte before
    // IEND is the last of the IDAT CRC. A tRNS of 2 bytes would suit grey, while RGB needs 6. The
    // depth is at 24, after the signature, the chunk's length and type, and 8 bytes of width and
    // height.
    const std::pair<const char*, Bytes> cases[] = {
        {"ancillary chunk with a bad CRC",
         [&] {
             Bytes b = inserted(fixtures::pngChunk("tEXt", {'a', 0, 'b'}), idat);
             b[idat + 12] ^= 1;
             return b;
         }()},
        {"unknown critical chunk", inserted(fixtures::pngChunk("CRIT", {1}), idat)},
        {"chunk type with a digit", inserted(fixtures::pngChunk("tE5t", {1}), idat)},
        {"second IHDR", inserted(Bytes(png.begin() + 8, png.begin() + 33), idat)},
        {"bad IDAT CRC", with(png, at("IEND") - 1, png[at("IEND") - 1] ^ 1)},
        {"bad filter type", with(png, idat + 8 + 2, 0xff)},
        {"16 KiB window", smallWindow},
        {"tRNS in an RGB picture of the wrong length",
         inserted(fixtures::pngChunk("tRNS", {0, 0}), idat)},
        {"PLTE in a grey picture", fixtures::pngOfLayout([] {
             fixtures::PngLayout layout = pngLayout(300, 40, 8, 0);
             layout.palette = {1, 2, 3};
             return layout;
         }())},
        {"palette picture without PLTE", fixtures::pngOfLayout(pngLayout(300, 40, 8, 3))},
        {"IDAT after the pixel data",
         inserted(Bytes(png.begin() + static_cast<std::ptrdiff_t>(idat),
                        png.begin() + static_cast<std::ptrdiff_t>(at("IEND"))),
                  at("IEND"))},
        {"bad depth", with(png, 24, 3)},
    };
    for (const auto& [label, bytes] : cases) {
        EXPECT_FALSE(decodePngDirect(bytes).has_value()) << label;
        // A decoder that throws leaves its image null, and one that succeeds leaves its message
        // empty. Comparing both at the end therefore also catches one decoder failing where the
        // other succeeds.
        std::string libpngSays, weSay;
        QImage libpngPixels, ourPixels;
        try {
            libpngPixels = decodePngWithLibpng(bytes).raster;
        } catch (const EInvalidGraphic& e) {
            libpngSays = e.message();
        }
        try {
            ourPixels = decodePng(bytes).raster;
        } catch (const EInvalidGraphic& e) {
            weSay = e.message();
        }
        EXPECT_EQ(weSay, libpngSays) << label;
        EXPECT_EQ(ourPixels, libpngPixels) << label;
    }
}
