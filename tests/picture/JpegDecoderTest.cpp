#include "picture/JpegDecoder.h"

#include "core/Errors.h"
#include "picture/DecodeBuffers.h"
#include "picture/JpegScans.h"
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixtureMemory.h"
#include "support/FixturePictures.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <random>
#include <stdexcept>
#include <thread>

using namespace blobview;
using fixtures::Bytes;

namespace {

std::string failureOf(const Bytes& bytes, QSize display = {}) {
    try {
        decodeJpeg(bytes, display);
    } catch (const EInvalidGraphic& e) {
        return e.message();
    }
    return "(decoded)";
}

/// Photo-like content: gradients with noise, so every AC coefficient has work to do.
QImage noisyImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-40, 40);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = noise(random);
            image.setPixel(x, y,
                           qRgb(std::clamp(x * 255 / width + n, 0, 255),
                                std::clamp(y * 255 / height - n, 0, 255),
                                std::clamp((x * y) % 256 + n / 2, 0, 255)));
        }
    return image;
}

/// A photo-like picture drawn fast: smooth gradients with strong noise in every sample, which
/// leaves a JPEG little to discard.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::minstd_rand random(11);
    const auto noisy = [&](int v) {
        return std::clamp(v + static_cast<int>(random() % 97) - 48, 0, 255);
    };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] =
                qRgb(noisy(x * 255 / width), noisy(y * 255 / height), noisy((x / 7 + y / 5) % 256));
    }
    return image;
}

/// `image` encoded by libjpeg-turbo's cjpeg with `options`; empty when cjpeg fails.
Bytes cjpeg(const fixtures::TempDir& dir, const QImage& image, const QStringList& options) {
    const std::string in = (dir / "in.ppm").string(), out = (dir / "out.jpg").string();
    if (!image.save(QString::fromStdString(in), "PPM"))
        return {};
    QProcess process;
    process.start("cjpeg", options + QStringList{"-outfile", QString::fromStdString(out),
                                                 QString::fromStdString(in)});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return fixtures::readFile(out);
}

/// Offset of the last marker with this code.
std::size_t lastMarker(const Bytes& bytes, std::uint8_t code) {
    for (std::size_t i = bytes.size() - 1; i > 0; --i)
        if (bytes[i - 1] == 0xff && bytes[i] == code)
            return i - 1;
    throw std::runtime_error("no such marker");
}

/// The scans a decode at 1/scale leaves out.
std::size_t droppedScans(const Bytes& jpeg, unsigned scale) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = scale;
    jpeg_calc_output_dimensions(&info);
    const std::size_t dataStart = jpeg.size() - info.src->bytes_in_buffer;
    const JpegScanPlan plan =
        planJpegScans(readJpegScans(jpeg, currentJpegScan(info, dataStart), info), info, true);
    jpeg_destroy_decompress(&info);
    return plan.dropped.size();
}

} // namespace

TEST(JpegDecoder, ChoosesTheSmallestScaleThatCoversTheDisplay) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(800, 600));
    const struct {
        QSize display;
        QSize raster;
    } cases[] = {
        {{}, {800, 600}},         {{0, 480}, {800, 600}},   {{100, 75}, {100, 75}},
        {{101, 75}, {200, 150}},  {{100, 76}, {200, 150}},  {{200, 150}, {200, 150}},
        {{400, 300}, {400, 300}}, {{639, 480}, {800, 600}}, {{2000, 2000}, {800, 600}},
        {{50, 20}, {100, 75}},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeJpeg(jpeg, c.display);
        EXPECT_EQ(decoded.size, QSize(800, 600));
        EXPECT_EQ(decoded.raster.size(), c.raster)
            << c.display.width() << "x" << c.display.height();
        EXPECT_EQ(decoded.consumed, jpeg.size());
    }
}

TEST(JpegDecoder, GreyCmykAndProgressivePicturesGiveTheirColours) {
    const QImage image = fixtures::patternImage(64, 32);
    const QColor grey =
        QColor(qGray(fixtures::kPatternLeft.rgb()), qGray(fixtures::kPatternLeft.rgb()),
               qGray(fixtures::kPatternLeft.rgb()));
    const struct {
        const char* label;
        fixtures::JpegOptions options;
        QColor left;
        QColor right;
    } cases[] = {
        {"RGB", {}, fixtures::kPatternLeft, fixtures::kPatternRight},
        {"grey",
         {fixtures::JpegColour::Grey},
         grey,
         QColor(qGray(fixtures::kPatternRight.rgb()), qGray(fixtures::kPatternRight.rgb()),
                qGray(fixtures::kPatternRight.rgb()))},
        {"Adobe CMYK",
         {fixtures::JpegColour::Cmyk},
         fixtures::kPatternLeft,
         fixtures::kPatternRight},
        {"Adobe YCCK",
         {fixtures::JpegColour::Ycck},
         fixtures::kPatternLeft,
         fixtures::kPatternRight},
        {"progressive",
         {fixtures::JpegColour::Rgb, true},
         fixtures::kPatternLeft,
         fixtures::kPatternRight},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = fixtures::jpegFile(image, c.options);
        const auto decoded = decodeJpeg(jpeg, {});
        ASSERT_EQ(decoded.raster.size(), QSize(64, 32)) << c.label;
        EXPECT_EQ(decoded.raster.format(), QImage::Format_RGB32) << c.label;
        EXPECT_TRUE(fixtures::colourNear(decoded.raster.pixelColor(8, 16), c.left, 12)) << c.label;
        EXPECT_TRUE(fixtures::colourNear(decoded.raster.pixelColor(56, 16), c.right, 12))
            << c.label;
        EXPECT_EQ(qAlpha(decoded.raster.pixel(56, 16)), 255) << c.label;
        EXPECT_EQ(decoded.consumed, jpeg.size()) << c.label;
    }
}

TEST(JpegDecoder, MissingOrDamagedDataIsAnErrorNotAGreyPicture) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(64, 64));
    const Bytes progressive =
        fixtures::jpegFile(fixtures::patternImage(64, 64), {fixtures::JpegColour::Rgb, true});
    const Bytes perComponent = fixtures::jpegFile(
        fixtures::patternImage(64, 64), {fixtures::JpegColour::Rgb, false, 90, false, true});
    const Bytes arithmetic = fixtures::arithmeticJpegWithEmptyScan(64, 64);
    Bytes badHuffman = jpeg;
    // Stuffed FF 00 pairs in the entropy-coded data: runs of 16 one bits, which no Huffman
    // table holds.
    std::size_t scan = 2;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xff && jpeg[scan + 1] == 0xda))
        ++scan;
    ASSERT_LT(scan + 60, jpeg.size());
    for (std::size_t i = scan + 20; i < scan + 60; i += 2) {
        badHuffman[i] = 0xff;
        badHuffman[i + 1] = 0x00;
    }
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"signature only", {0xff, 0xd8}},
        {"cut in the scan", fixtures::truncated(jpeg, jpeg.size() * 2 / 3)},
        {"progressive cut", fixtures::truncated(progressive, progressive.size() * 2 / 3)},
        {"progressive cut before its last scan",
         fixtures::truncated(progressive, lastMarker(progressive, 0xda))},
        {"scan per component cut before the last",
         fixtures::truncated(perComponent, lastMarker(perComponent, 0xda))},
        {"arithmetic coding without the end-of-image marker",
         fixtures::truncated(arithmetic, arithmetic.size() - 2)},
        {"damaged codes", badHuffman},
    };
    for (const auto& [label, bytes] : cases) {
        for (const QSize display : {QSize(), QSize(8, 8)}) {
            const std::string message = failureOf(bytes, display);
            EXPECT_NE(message, "(decoded)") << label;
            EXPECT_FALSE(message.empty()) << label;
        }
    }
    const std::size_t scanStart = lastMarker(jpeg, 0xda);
    const std::string cut =
        failureOf(fixtures::truncated(jpeg, scanStart + (jpeg.size() - scanStart) / 2));
    EXPECT_NE(cut.find("premature end of data segment"), std::string::npos) << cut;
    EXPECT_NE(failureOf(fixtures::truncated(progressive, lastMarker(progressive, 0xda)))
                  .find("Premature end of JPEG file"),
              std::string::npos);
}

TEST(JpegDecoder, AFileWhoseEveryScanIsThereShowsWithoutItsEndMarker) {
    const QImage image = noisyImage(64, 48);
    const struct {
        const char* label;
        fixtures::JpegOptions options;
    } files[] = {
        {"baseline", {}},
        {"progressive", {fixtures::JpegColour::Rgb, true}},
        {"grey progressive", {fixtures::JpegColour::Grey, true}},
        {"scan per component", {fixtures::JpegColour::Rgb, false, 90, false, true}},
    };
    for (const auto& file : files) {
        const Bytes whole = fixtures::jpegFile(image, file.options);
        Bytes padded = fixtures::truncated(whole, whole.size() - 2);
        padded.resize(padded.size() + 32, 0);
        const std::pair<const char*, Bytes> variants[] = {
            {"without EOI", fixtures::truncated(whole, whole.size() - 2)},
            {"EOI replaced by zeros", padded},
        };
        for (const auto& [variant, bytes] : variants) {
            for (const QSize display : {QSize(), QSize(8, 6)}) {
                const auto expected = decodeJpeg(whole, display);
                try {
                    const auto decoded = decodeJpeg(bytes, display);
                    EXPECT_EQ(decoded.raster, expected.raster) << file.label << ", " << variant;
                    EXPECT_EQ(decoded.consumed, bytes.size()) << file.label << ", " << variant;
                } catch (const EInvalidGraphic& e) {
                    ADD_FAILURE() << file.label << ", " << variant << ": " << e.message();
                }
            }
        }
    }
}

TEST(JpegDecoder, ScansAreBoundedByWhatAValidProgressionCanHave) {
    const QImage image = fixtures::patternImage(16, 16);
    // Every bit of every coefficient in its own scan: 2080 scans, a valid progression.
    const Bytes many = fixtures::manyScanJpeg(image, 2080);
    EXPECT_EQ(decodeJpeg(many, {}).raster, fixtures::bareJpegDecode(many, 1));
    // A grey picture has 64 coefficients of 14 bits: at most 896 scans, however they are
    // split. Beyond that a band is coded again; libjpeg would take every copy.
    const QImage once = decodeJpeg(fixtures::repeatedScanJpeg(image, 0), {}).raster;
    EXPECT_EQ(decodeJpeg(fixtures::repeatedScanJpeg(image, 894), {}).raster, once);
    const Bytes over = fixtures::repeatedScanJpeg(image, 895);
    for (const QSize display : {QSize(), QSize(2, 2)}) {
        const std::string message = failureOf(over, display);
        EXPECT_NE(message.find("more than 896 scans"), std::string::npos) << message;
    }
}

TEST(JpegDecoder, RefusesRastersAbove256MiBButDecodesTheirReducedForm) {
    // 30000 x 30000 needs 3.4 GiB at full size: refused before anything is allocated.
    const Bytes huge = fixtures::jpegClaimingSize(30000, 30000);
    EXPECT_NE(failureOf(huge).find("256 MiB"), std::string::npos) << failureOf(huge);
    // At 1/8 the raster fits; the file then fails only because its data is that of 16x16.
    const std::string reduced = failureOf(huge, {639, 480});
    EXPECT_EQ(reduced.find("256 MiB"), std::string::npos) << reduced;
    EXPECT_NE(reduced, "(decoded)");
    // A progressive file keeps every coefficient of the full picture whatever the scale. Here
    // with bytes enough behind it to pay for decoding that frame, so that memory refuses it.
    Bytes progressive = fixtures::jpegClaimingSize(30000, 30000, true);
    progressive.resize(progressive.size() + (std::size_t{1} << 19), 0);
    const std::string buffered = failureOf(progressive, {639, 480});
    EXPECT_NE(buffered.find("256 MiB"), std::string::npos) << buffered;
    // Below the limit the same kind of file fails only for its missing data.
    const std::string small = failureOf(fixtures::jpegClaimingSize(2000, 2000, true), {639, 480});
    EXPECT_EQ(small.find("256 MiB"), std::string::npos) << small;
    EXPECT_NE(small, "(decoded)");
}

TEST(JpegDecoder, ReducedProgressivePicturesLeaveOutTheScansTheirPixelsDoNotNeed) {
    // At 1/8 the luma of a 4:2:0 file, and every component of a 4:4:4 one, is decoded from its
    // DC coefficient alone; the chroma of 4:2:0 gets a 2x2 inverse DCT and keeps its AC scans.
    const QImage image = noisyImage(160, 120);
    const Bytes progressive420 = fixtures::jpegFile(image, {fixtures::JpegColour::Rgb, true});
    const Bytes progressive444 =
        fixtures::jpegFile(image, {fixtures::JpegColour::Rgb, true, 90, true});
    const Bytes grey = fixtures::jpegFile(image, {fixtures::JpegColour::Grey, true});
    const Bytes baseline = fixtures::jpegFile(image);
    const Bytes cmyk = fixtures::jpegFile(image, {fixtures::JpegColour::Cmyk, true});
    const struct {
        const char* label;
        const Bytes& file;
        unsigned scale;
        std::size_t dropped;
        bool rgb = true; // libjpeg gives the others no RGB to compare with
    } cases[] = {
        {"4:2:0 at 1/8", progressive420, 8, 4},
        {"4:4:4 at 1/8", progressive444, 8, 8},
        {"grey at 1/8", grey, 8, 4},
        {"CMYK at 1/8", cmyk, 8, 16, false},
        {"4:2:0 at 1/4", progressive420, 4, 0},
        {"4:4:4 at 1/1", progressive444, 1, 0},
        {"baseline at 1/8", baseline, 8, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(droppedScans(c.file, c.scale), c.dropped) << c.label;
        // Pixels exactly as libjpeg gives them from every scan with its own smoothing.
        const QSize display(image.width() / static_cast<int>(c.scale),
                            image.height() / static_cast<int>(c.scale));
        const auto decoded = decodeJpeg(c.file, display);
        EXPECT_EQ(decoded.consumed, c.file.size()) << c.label;
        if (c.rgb) {
            EXPECT_EQ(decoded.raster, fixtures::bareJpegDecode(c.file, c.scale)) << c.label;
        }
    }
}

TEST(JpegDecoder, WorkTheDataCannotPayForIsRefusedBeforeDecoding) {
    QImage blank(2048, 2048, QImage::Format_RGB32);
    blank.fill(Qt::white);
    fixtures::TempDir dir;
    // cjpeg's blank grey picture, 127 bytes, claiming 65500 x 65500.
    const Bytes claimed =
        fixtures::withJpegFrameSize(cjpeg(dir, blank, {"-arithmetic", "-grayscale"}), 65500, 65500);
    const struct {
        const char* label;
        Bytes file;
    } cases[] = {
        // The arithmetic decoder reads zeros past the end of its data: 4 billion pixels from
        // nothing.
        {"65500 x 65500 from no data", fixtures::arithmeticJpegWithEmptyScan(65500, 65500)},
        {"cjpeg's blank picture claiming 65500 x 65500", claimed},
        // 880 scans, each over all 65536 blocks of a blank frame in a few bytes.
        {"progressive bomb", fixtures::repeatedScanJpeg(blank, 878)},
    };
    for (const auto& c : cases) {
        for (const QSize display : {QSize(639, 480), QSize(1, 1)}) {
            std::string message;
            // Before the raster or the coefficients are allocated.
            const std::uint64_t growth =
                fixtures::peakMemoryGrowth([&] { message = failureOf(c.file, display); });
            EXPECT_NE(message.find("too small for its picture"), std::string::npos)
                << c.label << ": " << message;
            EXPECT_LT(growth, std::uint64_t{16} << 20) << c.label;
        }
        const auto field = std::make_shared<const TPictureBytes>(c.file);
        EXPECT_EQ(loadPictureField(field, {639, 480}), nullptr) << c.label; // an empty view
        const auto named =
            std::make_shared<const TPictureBytes>(fixtures::withHeader("jpg", c.file));
        EXPECT_THROW(loadPictureField(named, {639, 480}), EInvalidGraphic) << c.label;
    }
    EXPECT_EQ(claimed.size(), 127u);
}

TEST(JpegDecoder, GenuinePicturesOfAnySizeDecode) {
    fixtures::TempDir dir;
    QImage blank(6000, 4000, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QImage photo = photoLike(6000, 4000);
    const struct {
        const char* label;
        const QImage& image;
        QStringList options;
    } cases[] = {
        // About 20 MB, and several seconds of decoding at any scale.
        {"photo, progressive, arithmetic",
         photo,
         {"-arithmetic", "-progressive", "-quality", "95"}},
        {"blank, arithmetic", blank, {"-arithmetic"}},
        {"blank, arithmetic, 4:4:4", blank, {"-arithmetic", "-sample", "1x1"}},
        {"blank, progressive", blank, {"-progressive"}},
        {"blank, progressive, arithmetic", blank, {"-arithmetic", "-progressive"}},
    };
    for (const auto& c : cases) {
        const Bytes file = cjpeg(dir, c.image, c.options);
        ASSERT_FALSE(file.empty()) << c.label;
        // On a thread of its own, whose decode buffers go with it.
        std::thread([&] {
            try {
                const auto decoded = decodeJpeg(file, {639, 480});
                EXPECT_EQ(decoded.size, QSize(6000, 4000)) << c.label;
                EXPECT_EQ(decoded.raster, fixtures::bareJpegDecode(file, 8)) << c.label;
            } catch (const EInvalidGraphic& e) {
                ADD_FAILURE() << c.label << " (" << file.size() << " bytes): " << e.message();
            }
        }).join();
        std::printf("%s: %zu bytes\n", c.label, file.size());
    }
}

TEST(JpegDecoder, CoefficientBuffersAreTheCallersAndHoldOnePictureOnly) {
    // Files read whole before output (progressive, a scan per component) hold their
    // coefficients in the buffers the caller hands over; a one-scan file needs none.
    const QImage first = noisyImage(96, 64);
    const QImage second = noisyImage(64, 96).mirrored(true, false);
    const Bytes progressive = fixtures::jpegFile(first, {fixtures::JpegColour::Rgb, true});
    const Bytes other = fixtures::jpegFile(second, {fixtures::JpegColour::Rgb, true});
    const Bytes perComponent =
        fixtures::jpegFile(second, {fixtures::JpegColour::Rgb, false, 90, false, true});
    const Bytes baseline = fixtures::jpegFile(first);
    TDecodeBuffers buffers;
    const TDecodeContext context{&buffers};

    // What each gives with fresh memory: no buffer from earlier.
    std::vector<QImage> fresh;
    for (const Bytes* file : {&progressive, &other, &perComponent})
        fresh.push_back(decodeJpeg(*file, {}).raster);
    EXPECT_EQ(buffers.heldBytes(), 0u) << "a decode without buffers keeps nothing";

    decodeJpeg(progressive, {}, context);
    const std::size_t held = buffers.heldBytes();
    // 4:2:0 at 96x64: 12x8 luma blocks and two chroma planes of 6x4, 128 bytes a block.
    EXPECT_EQ(held, (12u * 8 + 2 * 6 * 4) * 128);
    decodeJpeg(progressive, {}, context);
    EXPECT_EQ(buffers.heldBytes(), held);
    // Reused buffers never show the last picture's coefficients.
    EXPECT_EQ(decodeJpeg(other, {}, context).raster, fresh[1]);
    EXPECT_EQ(decodeJpeg(perComponent, {}, context).raster, fresh[2]);
    EXPECT_EQ(decodeJpeg(progressive, {}, context).raster, fresh[0]);
    // A failed decode gives its buffers back too.
    const Bytes cut = fixtures::truncated(other, other.size() * 3 / 4);
    EXPECT_THROW(decodeJpeg(cut, {}, context), EInvalidGraphic);
    EXPECT_LE(buffers.heldBytes(), held);
    decodeJpeg(baseline, {}, context);
    EXPECT_EQ(buffers.heldBytes(), 0u);
    // Decodes on other threads with other buffers, or none, leave these alone.
    decodeJpeg(progressive, {}, context);
    TDecodeBuffers others;
    std::thread([&] {
        decodeJpeg(other, {}, TDecodeContext{&others});
        decodeJpeg(other, {});
    }).join();
    EXPECT_EQ(buffers.heldBytes(), held);
    EXPECT_EQ(others.heldBytes(), held);
    // Below the owner's limit nothing is held between decodes; the pixels are the same.
    buffers.setLimit(held - 1);
    EXPECT_EQ(buffers.heldBytes(), 0u);
    EXPECT_EQ(decodeJpeg(progressive, {}, context).raster, fresh[0]);
    EXPECT_EQ(buffers.heldBytes(), 0u);
}
