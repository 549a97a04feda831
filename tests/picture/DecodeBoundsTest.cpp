// What a file's own data can justify: a length or a size the data cannot back is refused before
// anything is allocated for it, and genuine files at the extremes of their format's compression
// still decode. Peak memory is read from the kernel's high-water mark, reset before each decode.
#include "core/Errors.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureFormat.h"
#include "support/FixtureMemory.h"
#include "support/FixturePictures.h"

#include <QProcess>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

struct Outcome {
    std::string error; // empty when the picture decoded
    QSize size;
    std::uint64_t growth = 0;
};

Outcome decode(TPictureKind kind, const Bytes& bytes) {
    Outcome outcome;
    outcome.growth = fixtures::peakMemoryGrowth([&] {
        try {
            outcome.size = decodeImage(pictureFormat(kind), bytes, {639, 480}).size;
        } catch (const EInvalidGraphic& e) {
            outcome.error = e.message();
        }
    });
    return outcome;
}

Bytes be32(std::uint32_t v) {
    Bytes out;
    fixtures::appendBe32(out, v);
    return out;
}

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
           bool interlaced = false) {
    Bytes data = be32(width);
    const Bytes h = be32(height);
    data.insert(data.end(), h.begin(), h.end());
    data.insert(data.end(), {depth, colour, 0, 0, static_cast<std::uint8_t>(interlaced)});
    return fixtures::pngChunk("IHDR", data);
}

Bytes zlibOf(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), raw.size(), 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

/// A PNG of the given chunks between the signature and IEND.
Bytes png(const std::vector<Bytes>& chunks, bool end = true) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    if (end) {
        const Bytes iend = fixtures::pngChunk("IEND", {});
        out.insert(out.end(), iend.begin(), iend.end());
    }
    return out;
}

/// A chunk header declaring `length` bytes, followed by only three of them.
Bytes claimedChunk(const char* type, std::uint32_t length) {
    Bytes out = be32(length);
    fixtures::append(out, type);
    fixtures::append(out, "abc");
    return out;
}

} // namespace

TEST(DecodeBounds, APngChunkAllocatesNoMoreThanItsDataHolds) {
    // A 2 x 2 picture of 16-bit RGB, which libpng decodes (not the direct decoder).
    Bytes rows;
    for (int y = 0; y < 2; ++y) {
        rows.push_back(0);
        for (int i = 0; i < 12; ++i)
            rows.push_back(static_cast<std::uint8_t>(40 * y + 9 * i));
    }
    const Bytes header = ihdr(2, 2, 16, 2);
    const Bytes idat = fixtures::pngChunk("IDAT", zlibOf(rows));
    Bytes text;
    fixtures::append(text, "Comment");
    text.push_back(0);
    text.resize(text.size() + (32 << 20), 'x');
    const struct {
        const char* label;
        Bytes file;
        bool decodes = false;
    } cases[] = {
        // 44 bytes each: the chunk says 2 GiB, the file ends three bytes into it.
        {"tEXt claiming 2 GiB", png({ihdr(1, 1, 8, 0), claimedChunk("tEXt", 0x7fffffff)}, false)},
        {"zTXt claiming 2 GiB", png({ihdr(1, 1, 8, 0), claimedChunk("zTXt", 0x7fffffff)}, false)},
        {"iTXt claiming 2 GiB", png({ihdr(1, 1, 8, 0), claimedChunk("iTXt", 0x7fffffff)}, false)},
        {"sPLT claiming 2 GiB", png({ihdr(1, 1, 8, 0), claimedChunk("sPLT", 0x7fffffff)}, false)},
        {"iCCP claiming 2 GiB", png({ihdr(1, 1, 8, 0), claimedChunk("iCCP", 0x7fffffff)}, false)},
        {"unknown chunk claiming 2 GiB",
         png({ihdr(1, 1, 8, 0), claimedChunk("prIV", 0x7fffffff)}, false)},
        // The same after every row: the picture is whole and shows.
        {"iTXt claiming 2 GiB after the rows",
         png({header, idat, claimedChunk("iTXt", 0x7fffffff)}, false), true},
        // A text chunk of 32 MiB that is all there: read past, never copied.
        {"32 MiB of text", png({header, fixtures::pngChunk("tEXt", text), idat}), true},
        {"32 MiB of text after the rows", png({header, idat, fixtures::pngChunk("tEXt", text)}),
         true},
    };
    for (const auto& c : cases) {
        const Outcome outcome = decode(TPictureKind::Png, c.file);
        EXPECT_EQ(outcome.error.empty(), c.decodes) << c.label << ": " << outcome.error;
        if (c.decodes) {
            EXPECT_EQ(outcome.size, QSize(2, 2)) << c.label;
        }
        EXPECT_LT(outcome.growth, 16 * kMiB) << c.label;
    }
}

TEST(DecodeBounds, PngSizesTheImageDataCannotInflateToAreRefused) {
    // Deflate gives at most 1032 bytes for each byte: 258 bytes in two bits.
    const Bytes tiny = fixtures::pngChunk("IDAT", zlibOf(Bytes(1000, 0)));
    const struct {
        const char* label;
        Bytes file;
    } cases[] = {
        {"8000 x 8000 RGBA", png({ihdr(8000, 8000, 8, 6), tiny})},
        {"interlaced 16-bit RGBA", png({ihdr(5000, 5000, 16, 6, true), tiny})},
        {"1-bit grey", png({ihdr(100000, 600, 1, 0), tiny})},
        {"no image data at all", png({ihdr(4000, 4000, 8, 2)})},
    };
    for (const auto& c : cases) {
        const Outcome outcome = decode(TPictureKind::Png, c.file);
        EXPECT_NE(outcome.error.find("too small for its picture"), std::string::npos)
            << c.label << ": " << outcome.error;
        EXPECT_LT(outcome.growth, 16 * kMiB) << c.label;
    }
}

TEST(DecodeBounds, PngsAtDeflatesBestRatioDecode) {
    // All-zero rows at zlib's best, the most a real stream compresses (about 1029 to 1), and
    // ImageMagick's own black page (about 1020 to 1).
    const std::size_t side = 8000;
    const Bytes grey =
        png({ihdr(side, side, 8, 0), fixtures::pngChunk("IDAT", zlibOf(Bytes(side * (side + 1))))});
    std::size_t adam7 = 0; // the rows of the seven passes of 4000 x 4000 at 8 bytes a pixel
    for (const auto [x0, y0, dx, dy] : {std::array{0, 0, 8, 8},
                                        {4, 0, 8, 8},
                                        {0, 4, 4, 8},
                                        {2, 0, 4, 4},
                                        {0, 2, 2, 4},
                                        {1, 0, 2, 2},
                                        {0, 1, 1, 2}})
        adam7 += static_cast<std::size_t>((4000 - y0 + dy - 1) / dy) *
                 (static_cast<std::size_t>((4000 - x0 + dx - 1) / dx) * 8 + 1);
    const Bytes interlaced =
        png({ihdr(4000, 4000, 16, 6, true), fixtures::pngChunk("IDAT", zlibOf(Bytes(adam7)))});
    QProcess convert;
    convert.start("convert", {"-size", "4000x4000", "xc:black", "-define",
                              "png:compression-level=9", "png:-"});
    ASSERT_TRUE(convert.waitForFinished(60000)) << "ImageMagick's convert did not run";
    const QByteArray page = convert.readAllStandardOutput();
    const struct {
        const char* label;
        Bytes file;
        QSize size;
    } cases[] = {
        {"grey zeros", grey, {8000, 8000}},
        {"interlaced 16-bit RGBA zeros", interlaced, {4000, 4000}},
        {"ImageMagick's black page", Bytes(page.begin(), page.end()), {4000, 4000}},
    };
    for (const auto& c : cases) {
        const Outcome outcome = decode(TPictureKind::Png, c.file);
        EXPECT_EQ(outcome.error, "") << c.label;
        EXPECT_EQ(outcome.size, c.size) << c.label;
    }
}

TEST(DecodeBounds, APngInsideAnIconIsHeldToItsDataToo) {
    const auto icoOf = [](const Bytes& image) {
        Bytes out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
        fixtures::appendLe32(out, static_cast<std::uint32_t>(image.size()));
        fixtures::appendLe32(out, 22);
        out.insert(out.end(), image.begin(), image.end());
        return out;
    };
    const auto icnsOf = [](const Bytes& image) {
        Bytes out;
        fixtures::append(out, "icns");
        fixtures::appendBe32(out, static_cast<std::uint32_t>(16 + image.size()));
        fixtures::append(out, "ic10");
        fixtures::appendBe32(out, static_cast<std::uint32_t>(8 + image.size()));
        out.insert(out.end(), image.begin(), image.end());
        return out;
    };
    const Bytes starved =
        png({ihdr(8000, 8000, 8, 6), fixtures::pngChunk("IDAT", zlibOf(Bytes(1000, 0)))});
    const Bytes sound = fixtures::qtFile(fixtures::patternImage(64, 64), "png");
    const struct {
        TPictureKind kind;
        Bytes file;
        bool decodes;
    } cases[] = {
        {TPictureKind::Icon, icoOf(starved), false},  {TPictureKind::Cursor, icoOf(starved), false},
        {TPictureKind::Icns, icnsOf(starved), false}, {TPictureKind::Icon, icoOf(sound), true},
        {TPictureKind::Icns, icnsOf(sound), true},
    };
    for (const auto& c : cases) {
        const Outcome outcome = decode(c.kind, c.file);
        const char* name = pictureFormat(c.kind).name;
        if (c.decodes) {
            EXPECT_EQ(outcome.error, "") << name;
            EXPECT_EQ(outcome.size, QSize(64, 64)) << name;
        } else {
            EXPECT_NE(outcome.error.find("too small for its picture"), std::string::npos)
                << name << ": " << outcome.error;
        }
    }
}
