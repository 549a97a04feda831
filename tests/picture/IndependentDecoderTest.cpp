// The toolkit formats against an independent decoder: ImageMagick's convert (installed with the
// test tools) writes variants of two pictures we draw, some are then cut or padded byte by byte,
// and every variant must give convert's own pixels. Skipped where convert is missing.
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QPainter>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace blobview;
using fixtures::Bytes;

namespace {

struct Variant {
    const char* name;   // the file convert writes, its prefix naming the format
    const char* header; // the extension header the field gets
    std::vector<std::string> options;
    const char* from = "opaque.png";
    /// convert's options after reading the file back, for the expected picture.
    std::vector<std::string> reading = {};
};

/// A BMP with a larger info header cut to `size` bytes: the file and pixel offsets follow.
Bytes withInfoHeaderOf(Bytes b, std::uint32_t size) {
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
               std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    const std::uint32_t cut = le32(14) - size;
    b.erase(b.begin() + 14 + size, b.begin() + 14 + le32(14));
    put32(2, le32(2) - cut);
    put32(10, le32(10) - cut);
    put32(14, size);
    return b;
}

/// The first image on a transparent canvas of the logical screen.
const std::vector<std::string> kFlattened = {"-background", "none", "-flatten"};

struct Derived {
    const char* name;
    const char* header;
    const char* from; // a variant: convert's decode of it is the expected picture
    std::function<Bytes(Bytes)> change;
};

QImage drawn(bool alpha) {
    QImage image(61, 47, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(200 - 3 * x, 30 + y, 40 + 2 * x));
    QPainter p(&image);
    p.fillRect(5, 5, 25, 15, QColor(16, 180, 20));
    p.fillRect(40, 30, 21, 17, Qt::white);
    p.end();
    if (alpha)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 20; x < image.width(); ++x)
                image.setPixel(x, y, (image.pixel(x, y) & 0xffffff) | (x < 40 ? 0x80u : 0u) << 24);
    return image;
}

class IndependentDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        convert_ = QStandardPaths::findExecutable("convert");
        if (convert_.isEmpty())
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        fixtures::writeFile(dir_.path() / "opaque.png", fixtures::qtFile(drawn(false), "png"));
        fixtures::writeFile(dir_.path() / "alpha.png", fixtures::qtFile(drawn(true), "png"));
    }

    /// Runs convert with `arguments` in the test's folder; false when it fails.
    bool convert(const QStringList& arguments) const {
        return fixtures::runProgram(convert_, arguments, dir_.path());
    }

    /// convert's decode of the first image of `file`, as RGBA, `reading` applied to it.
    QImage theirs(const std::string& file, QSize size,
                  const std::vector<std::string>& reading = {}) const {
        const std::string raw = file + ".rgba";
        QStringList arguments = {QString::fromStdString(file + "[0]")};
        for (const std::string& option : reading)
            arguments << QString::fromStdString(option);
        if (!convert(arguments << "-depth"
                               << "8" << QString::fromStdString("RGBA:" + raw)))
            return {};
        const Bytes pixels = fixtures::readFile(dir_.path() / raw);
        if (pixels.size() != static_cast<std::size_t>(size.width()) * size.height() * 4)
            return {};
        return QImage(pixels.data(), size.width(), size.height(), size.width() * 4,
                      QImage::Format_RGBA8888)
            .copy();
    }

    Bytes file(const std::string& name) const { return fixtures::readFile(dir_.path() / name); }
    void write(const std::string& name, const Bytes& bytes) const {
        fixtures::writeFile(dir_.path() / name, bytes);
    }

    /// Ours against theirs: every channel within 1 level, compared premultiplied (the colour of
    /// a part-transparent pixel is rounded differently), fully transparent pixels skipped.
    void expectSame(const std::string& name, const char* header, const std::string& reference,
                    const std::vector<std::string>& reading = {}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TPicture> ours;
        try {
            ours = loadPictureField(
                std::make_shared<const TPictureBytes>(fixtures::withHeader(header, file(name))),
                {});
        } catch (const std::exception& e) {
            FAIL() << "ours refuses it: " << e.what();
        }
        ASSERT_NE(ours, nullptr);
        const QImage mine = ours->raster().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage other = theirs(reference, mine.size(), reading)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(other.isNull()) << "convert gives another size or nothing";
        int worst = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                const QRgb a = mine.pixel(x, y), b = other.pixel(x, y);
                if (qAlpha(a) == 0 && qAlpha(b) == 0)
                    continue;
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 1);
    }

private:
    fixtures::TempDir dir_;
    QString convert_;
};

TEST_F(IndependentDecoder, EveryVariantGivesConvertsPixels) {
    const Variant variants[] = {
        {"BMP3:rgb24.bmp", "bmp", {"-type", "truecolor"}},
        {"BMP3:palette8.bmp", "bmp", {"-colors", "200", "-type", "palette"}},
        {"BMP3:palette4.bmp", "bmp", {"-colors", "16", "-type", "palette"}},
        {"BMP3:mono.bmp", "bmp", {"-monochrome"}},
        {"BMP3:rle8.bmp", "bmp", {"-colors", "60", "-type", "palette", "-compress", "RLE"}},
        {"rgb565.bmp", "bmp", {"-type", "truecolor", "-define", "bmp:subtype=RGB565"}},
        {"alpha32.bmp", "bmp", {}, "alpha.png"},
        {"rgb32.bmp", "bmp", {"-define", "bmp:format=bmp4", "-alpha", "on"}},
        {"plain.gif", "gif", {}},
        {"alpha.gif", "gif", {}, "alpha.png"},
        {"animated.gif", "gif", {"(", "+clone", "-negate", ")", "-loop", "0"}},
        {"interlaced.gif", "gif", {"-interlace", "GIF"}},
        // An image inside a larger screen: the rest of the screen is transparent.
        {"placed.gif", "gif", {"-page", "90x70+10+7"}, "opaque.png", kFlattened},
        {"placed-alpha.gif", "gif", {"-page", "70x60+5+3"}, "alpha.png", kFlattened},
        {"rgb8.tif", "tif", {"-depth", "8"}},
        {"rgb16.tif", "tif", {"-depth", "16"}},
        {"grey16.tif", "tif", {"-colorspace", "gray", "-depth", "16"}},
        {"lzw.tif", "tif", {"-compress", "lzw"}},
        {"deflate.tif", "tif", {"-compress", "zip"}, "alpha.png"},
        {"group4.tif", "tif", {"-monochrome", "-compress", "group4"}},
        {"pages.tif", "tif", {"(", "+clone", "-negate", ")"}},
        {"plain.pbm", "pbm", {"-monochrome", "-compress", "none"}},
        {"raw.pbm", "pbm", {"-monochrome"}},
        {"plain.pgm", "pgm", {"-colorspace", "gray", "-compress", "none"}},
        {"raw.ppm", "ppm", {}},
        {"deep.ppm", "ppm", {"-depth", "16"}},
        {"palette.xpm", "xpm", {"-colors", "50"}},
        {"one.ico", "ico", {"-resize", "32x32!"}, "alpha.png"},
        {"sizes.ico", "ico", {"-define", "icon:auto-resize=48,32,16"}, "alpha.png"},
        {"lossless.webp", "webp", {"-define", "webp:lossless=true"}},
        {"alpha.webp", "webp", {"-define", "webp:lossless=true"}, "alpha.png"},
    };
    for (const Variant& v : variants) {
        QStringList arguments = {v.from};
        for (const std::string& option : v.options)
            arguments << QString::fromStdString(option);
        arguments << v.name;
        ASSERT_TRUE(convert(arguments)) << v.name;
        std::string name = v.name;
        name.erase(0, name.find(':') + 1);
        expectSame(name, v.header, name, v.reading);
    }

    // Byte-level changes that lose no pixel. Convert refuses some of them, so its decode of the
    // untouched file is the expected picture.
    const Derived derived[] = {
        {"no-trailer.gif", "gif", "plain.gif",
         [](Bytes b) { return fixtures::truncated(b, b.size() - 1); }},
        {"nul.gif", "gif", "plain.gif",
         [](Bytes b) {
             b.insert(b.end() - 1, 0);
             return b;
         }},
        {"animation-cut.gif", "gif", "animated.gif",
         [](Bytes b) { return fixtures::truncated(b, b.size() - b.size() / 5); }},
        // convert's 32-bit BMP with bitfields, its info header cut to the 56 bytes that hold
        // the four masks (a V3 header) or the 52 that hold three.
        {"v3.bmp", "bmp", "alpha32.bmp", [](Bytes b) { return withInfoHeaderOf(b, 56); }},
        {"v2.bmp", "bmp", "rgb32.bmp", [](Bytes b) { return withInfoHeaderOf(b, 52); }},
        {"unpadded.bmp", "bmp", "rgb24.bmp",
         [](Bytes b) { return fixtures::truncated(b, b.size() - 1); }},
        {"rle8-no-end.bmp", "bmp", "rle8.bmp",
         [](Bytes b) {
             EXPECT_EQ(b[b.size() - 2], 0);
             EXPECT_EQ(b[b.size() - 1], 1);
             return fixtures::truncated(b, b.size() - 2);
         }},
        {"packed.pbm", "pbm", "plain.pbm",
         [](Bytes b) {
             // Keep the header lines ("P1", the size), drop every space of the digits.
             std::size_t at = 0;
             for (int line = 0; line < 2; ++line)
                 at = static_cast<std::size_t>(
                          std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), '\n') -
                          b.begin()) +
                      1;
             Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
             std::copy_if(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(),
                          std::back_inserter(out),
                          [](std::uint8_t c) { return c == '0' || c == '1'; });
             return out;
         }},
    };
    for (const Derived& d : derived) {
        write(d.name, d.change(file(d.from)));
        expectSame(d.name, d.header, d.from);
    }
}

TEST_F(IndependentDecoder, ACutGifShowsConvertsPixelsAsFarAsItsDataReaches) {
    // Rows in the order the data holds them: top to bottom, or the four passes of interlacing.
    const auto rowsInDataOrder = [](int height, bool interlaced) {
        std::vector<int> rows;
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (int y = interlaced ? start[pass] : 0; y < height; y += interlaced ? step[pass] : 1)
                rows.push_back(y);
        return rows;
    };
    for (const bool interlaced : {false, true}) {
        const std::string name = interlaced ? "interlaced.gif" : "plain.gif";
        SCOPED_TRACE(name);
        QStringList arguments = {"opaque.png"};
        if (interlaced)
            arguments << "-interlace"
                      << "GIF";
        ASSERT_TRUE(convert(arguments << QString::fromStdString(name)));
        const Bytes whole = file(name);
        const auto picture =
            loadPictureField(std::make_shared<const TPictureBytes>(fixtures::withHeader(
                                 "gif", fixtures::truncated(whole, whole.size() * 6 / 10))),
                             {});
        ASSERT_NE(picture, nullptr);
        const QImage& mine = picture->raster();
        const QImage other = theirs(name, mine.size()).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(other.isNull());
        // Shown pixels are convert's and come first in the data; the rest are transparent.
        int shown = 0, wrong = 0;
        bool ended = false;
        for (int y : rowsInDataOrder(mine.height(), interlaced))
            for (int x = 0; x < mine.width(); ++x) {
                const QRgb p = mine.pixel(x, y);
                if (qAlpha(p) == 0) {
                    ended = true;
                    continue;
                }
                ++shown;
                wrong += ended || (p | 0xff000000u) != other.pixel(x, y);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(ended);
        EXPECT_GT(shown, mine.width() * mine.height() / 3);
    }
}

} // namespace
