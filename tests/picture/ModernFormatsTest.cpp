// HEIF, AVIF and JPEG XL against independent decoders: Debian's encoders (heif-enc, avifenc,
// cjxl) write variants of pictures we draw, and every variant must give the pixels of the
// matching decoder program (heif-convert, avifdec, djxl), by mean absolute error per channel.
// Skipped where the tools are missing.
#include "core/Errors.h"
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QPainter>
#include <QStandardPaths>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// A picture with gradients in every channel (so a wrong reduction of 10 or 12 bits shows), two
/// flat blocks, and with `alpha` a half-transparent and a transparent band.
QImage drawn(bool alpha, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(61, 47, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(200 - 3 * x, 30 + 4 * y, 40 + 2 * x + y));
    QPainter p(&image);
    p.fillRect(5, 5, 25, 15, QColor(16, 180, 20));
    p.fillRect(40, 30, 21, 17, Qt::white);
    p.end();
    if (alpha)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 20; x < image.width(); ++x)
                image.setPixel(x, y, (image.pixel(x, y) & 0xffffff) | (x < 40 ? 0x80u : 0u) << 24);
    return image.convertToFormat(format);
}

struct Variant {
    const char* name;    // the file the encoder writes
    const char* encoder; // heif-enc, avifenc or cjxl
    std::vector<const char*> options;
    const char* from;      // the drawn picture encoded
    const char* reference; // the decoder program whose pixels are expected
    const char* header;    // the extension header the field gets when it has one
    const char* format;    // the format the field is shown as
};

/// Mean absolute difference per channel (R, G, B, A), pixels transparent in both skipped.
std::array<double, 4> meanError(const QImage& a, const QImage& b) {
    std::array<double, 4> sum{};
    std::size_t count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            ++count;
            sum[0] += std::abs(qRed(p) - qRed(q));
            sum[1] += std::abs(qGreen(p) - qGreen(q));
            sum[2] += std::abs(qBlue(p) - qBlue(q));
            sum[3] += std::abs(qAlpha(p) - qAlpha(q));
        }
    for (double& s : sum)
        s /= count ? static_cast<double>(count) : 1.0;
    return sum;
}

class ModernFormats : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"heif-enc", "heif-convert", "avifenc", "avifdec", "cjxl", "djxl"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        write("opaque.png", fixtures::qtFile(drawn(false, QImage::Format_RGB32), "png"));
        write("alpha.png", fixtures::qtFile(drawn(true), "png"));
        // 16 bits a channel: what heif-enc needs to write 10 bits.
        write("deep.png", fixtures::qtFile(drawn(false, QImage::Format_RGBX64), "png"));
    }

    bool run(const char* program, const QStringList& arguments) const {
        return fixtures::runProgram(program, arguments, dir_.path());
    }

    void encode(const Variant& v) const {
        QStringList arguments;
        for (const char* option : v.options)
            arguments << option;
        if (std::string(v.encoder) == "heif-enc")
            arguments << v.from << "-o" << v.name;
        else
            arguments << v.from << v.name;
        ASSERT_TRUE(run(v.encoder, arguments)) << v.name;
    }

    /// The reference decoder's picture of `name`, through the PNG it writes.
    QImage theirs(const Variant& v) const {
        const QString png = QString(v.name) + ".png";
        if (!run(v.reference, {v.name, png}))
            return {};
        return QImage(QString::fromStdString((dir_ / png.toStdString()).string()))
            .convertToFormat(QImage::Format_ARGB32);
    }

    std::unique_ptr<TPicture> ours(const Bytes& field) const {
        return loadPictureField(std::make_shared<const TPictureBytes>(field), {});
    }

    Bytes file(const std::string& name) const { return fixtures::readFile(dir_ / name); }
    void write(const std::string& name, const Bytes& bytes) const {
        fixtures::writeFile(dir_ / name, bytes);
    }

    /// Ours, with and without the extension header, against the reference decoder.
    void expectSame(const Variant& v, double limit) {
        SCOPED_TRACE(v.name);
        const QImage other = theirs(v);
        ASSERT_FALSE(other.isNull()) << v.reference << " cannot decode it";
        for (const bool header : {true, false}) {
            std::unique_ptr<TPicture> picture;
            try {
                picture =
                    ours(header ? fixtures::withHeader(v.header, file(v.name)) : file(v.name));
            } catch (const std::exception& e) {
                FAIL() << "ours refuses it: " << e.what();
            }
            ASSERT_NE(picture, nullptr) << (header ? "with" : "without") << " the header";
            EXPECT_STREQ(picture->format().name, v.format);
            const QImage& mine = picture->raster();
            ASSERT_EQ(mine.size(), other.size());
            EXPECT_EQ(picture->size(), other.size());
            EXPECT_EQ(mine.hasAlphaChannel(), std::string(v.from) == "alpha.png");
            const auto error = meanError(mine, other);
            for (std::size_t c = 0; c < 4; ++c)
                EXPECT_LE(error[c], limit) << "channel "
                                           << "RGBA"[c];
        }
    }

    fixtures::TempDir dir_;
};

const Variant kVariants[] = {
    {"8bit.heic", "heif-enc", {"-q", "90"}, "opaque.png", "heif-convert", "heic", "HEIF"},
    {"10bit.heic",
     "heif-enc",
     {"-b", "10", "-q", "90"},
     "deep.png",
     "heif-convert",
     "heic",
     "HEIF"},
    {"alpha.heic", "heif-enc", {"-q", "90"}, "alpha.png", "heif-convert", "heif", "HEIF"},
    {"8bit.avif", "avifenc", {}, "opaque.png", "avifdec", "avif", "AVIF"},
    {"10bit.avif", "avifenc", {"-d", "10"}, "opaque.png", "avifdec", "avif", "AVIF"},
    {"12bit.avif", "avifenc", {"-d", "12", "-y", "444"}, "alpha.png", "avifdec", "avif", "AVIF"},
    {"lossy.jxl", "cjxl", {}, "opaque.png", "djxl", "jxl", "JPEG XL"},
    {"lossless.jxl", "cjxl", {"-d", "0"}, "alpha.png", "djxl", "jxl", "JPEG XL"},
    {"progressive.jxl", "cjxl", {"-p"}, "opaque.png", "djxl", "jxl", "JPEG XL"},
};

TEST_F(ModernFormats, EveryVariantGivesTheIndependentDecodersPixels) {
    for (const Variant& v : kVariants) {
        encode(v);
        // The same bitstream decoded by two programs: only the colour conversion may round
        // differently.
        expectSame(v, 1.0);
    }
}

TEST_F(ModernFormats, RotationAndMirrorAreApplied) {
    // Lossless, so the picture can be checked against the drawn one turned by Qt as well.
    const Variant v{"turned.avif", "avifenc",      {"-l", "--irot", "1", "--imir", "1"},
                    "opaque.png",  "heif-convert", "avif",
                    "AVIF"};
    encode(v);
    expectSame(v, 1.0);
    // irot 1 turns a quarter anticlockwise; imir 1 then mirrors left to right.
    const QImage expected =
        drawn(false).transformed(QTransform().rotate(-90)).mirrored(true, false);
    const auto picture = ours(file(v.name));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->raster().size(), QSize(47, 61));
    const auto error = meanError(picture->raster().convertToFormat(QImage::Format_ARGB32),
                                 expected.convertToFormat(QImage::Format_ARGB32));
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_LE(error[c], 2.0) << "channel "
                                 << "RGB"[c];
}

TEST_F(ModernFormats, DamagedFilesAreRefusedOrNotShown) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        encode(v);
        const Bytes whole = file(v.name);
        for (const std::size_t keep : {whole.size() / 2, whole.size() - 8, std::size_t{40}}) {
            const Bytes cut = fixtures::truncated(whole, keep);
            // Named by a header, the failure is an error for the user; found by its content
            // alone, the field shows no picture.
            EXPECT_THROW(ours(fixtures::withHeader(v.header, cut)), EInvalidGraphic) << keep;
            EXPECT_EQ(ours(cut), nullptr) << keep;
        }
    }
}

} // namespace
