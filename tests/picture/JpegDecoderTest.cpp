#include "picture/JpegDecoder.h"

#include "core/Errors.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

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
        {"end-of-image marker missing", fixtures::truncated(jpeg, jpeg.size() - 2)},
        {"progressive cut", fixtures::truncated(progressive, progressive.size() * 2 / 3)},
        {"damaged codes", badHuffman},
    };
    for (const auto& [label, bytes] : cases) {
        const std::string message = failureOf(bytes);
        EXPECT_NE(message, "(decoded)") << label;
        EXPECT_FALSE(message.empty()) << label;
    }
    EXPECT_NE(failureOf(fixtures::truncated(jpeg, jpeg.size() / 2)).find("Premature end"),
              std::string::npos);
}

TEST(JpegDecoder, RefusesAbsurdScanCountsButNotOrdinaryProgressiveFiles) {
    const QImage image = fixtures::patternImage(16, 16);
    const Bytes many = fixtures::manyScanJpeg(image, kMaxJpegScans + 1);
    const std::string message = failureOf(many);
    EXPECT_NE(message.find("more than 1000 scans"), std::string::npos) << message;
    // The same picture in the usual handful of scans decodes.
    EXPECT_EQ(
        decodeJpeg(fixtures::jpegFile(image, {fixtures::JpegColour::Rgb, true}), {}).raster.size(),
        QSize(16, 16));
}

TEST(JpegDecoder, RefusesRastersAbove256MiBButDecodesTheirReducedForm) {
    // 30000 x 30000 needs 3.4 GiB at full size: refused before anything is allocated.
    const Bytes huge = fixtures::jpegClaimingSize(30000, 30000);
    EXPECT_NE(failureOf(huge).find("256 MiB"), std::string::npos) << failureOf(huge);
    // At 1/8 the raster fits; the file then fails only because its data is that of 16x16.
    const std::string reduced = failureOf(huge, {639, 480});
    EXPECT_EQ(reduced.find("256 MiB"), std::string::npos) << reduced;
    EXPECT_NE(reduced, "(decoded)");
    // A progressive file keeps every coefficient of the full picture whatever the scale.
    const Bytes progressive = fixtures::jpegClaimingSize(30000, 30000, true);
    const std::string buffered = failureOf(progressive, {639, 480});
    EXPECT_NE(buffered.find("256 MiB"), std::string::npos) << buffered;
    // Below the limit the same kind of file fails only for its missing data.
    const std::string small = failureOf(fixtures::jpegClaimingSize(2000, 2000, true), {639, 480});
    EXPECT_EQ(small.find("256 MiB"), std::string::npos) << small;
    EXPECT_NE(small, "(decoded)");
}
