// WebP through libwebp: the toolkit reader's pixels at full size, dwebp's own when scaled to the
// view, and the same refusals and cancels as every other decoder.
#include "picture/WebpDecoder.h"

#include "core/Errors.h"
#include "picture/PictureField.h"
#include "picture/QtImageDecoder.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// A photo-like picture: gradients, edges and, with alpha, a band of each kind of transparency.
QImage drawn(QSize size, bool alpha) {
    // Straight, not premultiplied, alpha: each pixel is stored as given, and the cast of a row to
    // QRgb holds only for a 32-bit format. The loops write every pixel, so nothing needs clearing
    // first.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Alpha falls in thirds by column. At a width of 1300, columns 0 to 432 are opaque, 433 to
        // 865 have alpha 128 and the rest are 0, though these still carry colour values.
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgba(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 0xff,
                           !alpha || x < size.width() / 3 ? 255
                           : x < 2 * size.width() / 3     ? 128
                                                          : 0);
    }
    // An opaque block adds hard edges. At 1300 x 900 it starts at column 260 and is 325 wide, so
    // with alpha it runs past column 433 and cuts an opaque area into the half-transparent band.
    QPainter painter(&image);
    painter.fillRect(size.width() / 5, size.height() / 4, size.width() / 4, size.height() / 3,
                     QColor(16, 180, 20));
    return image;
}

Bytes webpOf(const QImage& image, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(quality); // 100 is lossless
    // A failed write is reported but does not stop the test, since a function that returns a value
    // cannot use ASSERT_TRUE.
    EXPECT_TRUE(writer.write(image));
    return Bytes(data.begin(), data.end());
}

/// The mean absolute difference of the two rasters' channels, alpha included, compared
/// premultiplied; -1 when their sizes differ.
double meanAbsoluteError(const QImage& a, const QImage& b) {
    // Two null images have equal sizes, so they need their own check, or the mean would divide by
    // zero.
    if (a.size() != b.size() || a.isNull())
        return -1;
    // Premultiplying turns a fully transparent pixel into zeros whatever its colour, so colours
    // nobody can see do not count as a difference.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    // The result is in levels of 0 to 255 for each channel. If red, green and blue are all off by
    // 1 and alpha agrees, it is 3 / 4 = 0.75.
    return sum / (4.0 * x.width() * x.height());
}

const TPictureFormat& webpFormat() {
    // Encoded once, at the first call; the detection itself runs at each call.
    static const Bytes sample = webpOf(drawn({4, 4}, false), 80);
    return *detectFormat(sample);
}

} // namespace

TEST(WebpDecoder, GivesTheReadersPixelsInFullAndDwebpsWhenScaledToTheView) {
    const QString dwebp = QStandardPaths::findExecutable("dwebp");
    if (dwebp.isEmpty())
        GTEST_SKIP() << "dwebp is not installed";
    fixtures::TempDir dir;
    QImage profiled = drawn({1300, 900}, false);
    profiled.setColorSpace(QColorSpace::SRgb);
    // The expected raster is the smallest that covers the view on both sides, in the picture's
    // proportions and never enlarged. For 1300 x 900 in 639 x 480 the height decides: 1300 * 480 /
    // 900 = 693.3, rounded up to 694. For 900 x 1300 the width decides: 1300 * 639 / 900 = 923. A
    // 700 x 300 picture is already less high than the view, so it stays whole.
    const struct {
        const char* label;
        Bytes bytes;
        QSize display;
        QSize decoded;
    } cases[] = {
        {"lossy, larger than the view",
         webpOf(drawn({1300, 900}, false), 80),
         {639, 480},
         {694, 480}},
        {"lossless, taller than the view",
         webpOf(drawn({900, 1300}, false), 100),
         {639, 480},
         {639, 923}},
        {"lossy with alpha", webpOf(drawn({1300, 900}, true), 75), {639, 480}, {694, 480}},
        {"lossless with alpha", webpOf(drawn({1300, 900}, true), 100), {300, 100}, {300, 208}},
        {"with a colour profile", webpOf(profiled, 80), {639, 480}, {694, 480}},
        {"smaller than the view", webpOf(drawn({400, 300}, true), 80), {639, 480}, {400, 300}},
        {"wider than the view only", webpOf(drawn({700, 300}, false), 80), {639, 480}, {700, 300}},
        {"in full", webpOf(drawn({1300, 900}, true), 80), {}, {1300, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TDecodedImage full = decodeWebp(c.bytes, {});
        const TDecodedImage reader = decodeWithQt(webpFormat(), c.bytes);
        EXPECT_EQ(full.raster.format(), reader.raster.format());
        EXPECT_EQ(full.raster.colorSpace(), reader.raster.colorSpace());
        EXPECT_EQ(full.raster, reader.raster) << "the same pixels as the reader it replaces";

        const TDecodedImage scaled = decodeWebp(c.bytes, c.display);
        // The reported size stays that of the whole picture; only the raster shrinks.
        EXPECT_EQ(scaled.size, full.size);
        EXPECT_EQ(scaled.consumed, c.bytes.size());
        ASSERT_EQ(scaled.raster.size(), c.decoded);
        EXPECT_EQ(scaled.raster.format(), full.raster.format());
        EXPECT_EQ(scaled.raster.colorSpace().isValid(), reader.raster.colorSpace().isValid());

        const auto input = dir.path() / "in.webp";
        const auto output = dir.path() / "out.png";
        fixtures::writeFile(input, c.bytes);
        QStringList arguments = {QString::fromStdString(input.string())};
        // dwebp gets both sides of the expected raster, so its own rounding plays no part; a
        // picture decoded whole is compared with a plain decode.
        if (c.decoded != full.size)
            arguments << "-resize" << QString::number(c.decoded.width())
                      << QString::number(c.decoded.height());
        arguments << "-o" << QString::fromStdString(output.string());
        QProcess process;
        process.start(dwebp, arguments);
        // Every case writes the same output name, so stopping here also keeps the picture of an
        // earlier case from being compared after a failed run.
        ASSERT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0);
        const QImage theirs(QString::fromStdString(output.string()));
        const double error = meanAbsoluteError(scaled.raster, theirs);
        // The -1 for different sizes would pass the upper bound below, so it is ruled out first.
        EXPECT_GE(error, 0) << "dwebp gives another size";
        EXPECT_LE(error, 0.5);
    }
}

TEST(WebpDecoder, RefusesWhatItCannotDecodeAsTheReaderDid) {
    const Bytes lossy = webpOf(drawn({300, 200}, false), 80);
    const Bytes lossless = webpOf(drawn({300, 200}, true), 100);
    Bytes damaged = lossy;
    // The length stays the same and each of these 20 bytes changes, as an XOR with a nonzero value
    // always alters its byte.
    for (std::size_t at = 40; at < 60; ++at)
        damaged[at] ^= 0xa5;
    // A lossless bitstream header of 16383 x 16383 pixels and nothing after it: 1 GiB of raster.
    const Bytes huge = {'R', 'I', 'F', 'F', 18, 0, 0, 0,    'W',  'E',  'B',  'P',  'V',
                        'P', '8', 'L', 5,   0,  0, 0, 0x2f, 0xfe, 0xbf, 0xff, 0x0f, 0};
    const struct {
        const char* label;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"lossy cut in its data", fixtures::truncated(lossy, lossy.size() / 2), "ends too early"},
        {"lossless cut in its data", fixtures::truncated(lossless, lossless.size() / 2),
         "ends too early"},
        {"cut in its header", fixtures::truncated(lossy, 24), "ends too early"},
        {"damaged", damaged, ""},
        {"larger than the raster bound", huge, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both paths must refuse alike: the empty size asks for the full picture, while 64 x 48
        // would have a 300 x 200 one scaled to 72 x 48.
        for (const QSize display : {QSize(), QSize(64, 48)}) {
            try {
                const TDecodedImage decoded = decodeWebp(c.bytes, display);
                ADD_FAILURE() << "decoded as " << decoded.raster.width() << "x"
                              << decoded.raster.height();
            } catch (const EInvalidGraphic& e) {
                // The message is matched as a part of the text. An empty one is found in any text,
                // so the damaged case checks only the exception's type.
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        // The reader it replaces refused each of them too.
        EXPECT_THROW(decodeWithQt(webpFormat(), c.bytes), EInvalidGraphic);
    }
}

TEST(WebpDecoder, AnAnimationShowsItsFirstFrameAsBefore) {
    const QString img2webp = QStandardPaths::findExecutable("img2webp");
    if (img2webp.isEmpty())
        GTEST_SKIP() << "img2webp is not installed";
    fixtures::TempDir dir;
    const auto first = dir.path() / "first.png", second = dir.path() / "second.png",
               animation = dir.path() / "animation.webp";
    fixtures::writeFile(first, fixtures::qtFile(drawn({120, 80}, false), "png"));
    fixtures::writeFile(second, fixtures::qtFile(drawn({120, 80}, true), "png"));
    QProcess process;
    process.start(img2webp, {"-lossless", QString::fromStdString(first.string()),
                             QString::fromStdString(second.string()), "-o",
                             QString::fromStdString(animation.string())});
    ASSERT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0);
    const Bytes bytes = fixtures::readFile(animation);
    const auto header = readWebpHeader(bytes);
    ASSERT_TRUE(header && header->animated);
    EXPECT_THROW(decodeWebp(bytes, {}), EInvalidGraphic) << "a still-picture decoder";

    // The still-picture decoder has just refused these bytes, so the field loader has to reach the
    // first frame another way.
    const auto picture =
        loadPictureField(std::make_shared<const TPictureBytes>(bytes), QSize(60, 40));
    ASSERT_NE(picture, nullptr);
    // The view of 60 x 40 is not applied here: the animation's frame comes at its full 120 x 80.
    EXPECT_EQ(picture->raster().size(), QSize(120, 80));
    EXPECT_EQ(picture->raster(), decodeWithQt(webpFormat(), bytes).raster);
}

TEST(WebpDecoder, ABareBitstreamAsAnAnimationFrameHoldsDecodesAsItsFile) {
    for (const int quality : {80, 100}) {
        SCOPED_TRACE(quality == 100 ? "lossless" : "lossy");
        const Bytes file = webpOf(drawn({300, 200}, false), quality);
        const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
        const std::size_t chunk = text.find(quality == 100 ? "VP8L" : "VP8 ");
        // Without this stop, npos + 8 would wrap round to 7 and the slice below would start inside
        // the file header.
        ASSERT_NE(chunk, std::string_view::npos);
        // Skips the chunk's 4-byte name and 4-byte length: a chunk found at 12 gives a bitstream
        // from byte 20.
        const Bytes bitstream(file.begin() + static_cast<std::ptrdiff_t>(chunk + 8), file.end());
        const TDecodedImage bare = decodeWebp(bitstream, QSize(150, 100));
        // With the container gone, the size can come only from the bitstream's own header.
        EXPECT_EQ(bare.size, QSize(300, 200));
        EXPECT_EQ(bare.raster, decodeWebp(file, QSize(150, 100)).raster);
    }
}
