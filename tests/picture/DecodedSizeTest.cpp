// What decoding ahead reads from a header before it decides to decode: the size of the raster
// the decoder will make, never more work than the header, and nothing for what it cannot tell.
#include "picture/DecodedSize.h"

#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

TEST(DecodedSize, TellsTheRasterTheDecoderMakes) {
    const QImage image = fixtures::patternImage(1300, 900);
    const struct {
        const char* label;
        Bytes bytes;
        QSize display;
    } fields[] = {
        {"JPEG at the scale that covers the view", fixtures::jpegFile(image), {639, 480}},
        {"JPEG at a quarter", fixtures::jpegFile(image), {300, 200}},
        {"JPEG in full", fixtures::jpegFile(image), {}},
        {"progressive JPEG", fixtures::jpegFile(image, {fixtures::JpegColour::Rgb, true}), {}},
        {"CMYK JPEG", fixtures::jpegFile(image, {fixtures::JpegColour::Cmyk}), {639, 480}},
        {"PNG", fixtures::qtFile(image, "png"), {639, 480}},
        {"grey PNG", fixtures::qtFile(image.convertToFormat(QImage::Format_Grayscale8), "png"), {}},
        {"16-bit PNG with alpha",
         fixtures::qtFile(image.convertToFormat(QImage::Format_RGBA64), "png"),
         {639, 480}},
        {"BMP", fixtures::qtFile(image, "bmp"), {639, 480}},
        {"GIF", fixtures::gifFile(image), {639, 480}},
        {"TIFF", fixtures::qtFile(image, "tiff"), {639, 480}},
        {"WebP", fixtures::qtFile(image, "webp"), {639, 480}},
        {"PPM", fixtures::qtFile(image, "ppm"), {639, 480}},
        {"JPEG behind a header",
         fixtures::withHeader("jpg", fixtures::jpegFile(image)),
         {639, 480}},
    };
    for (const auto& f : fields) {
        const auto field = std::make_shared<const TPictureBytes>(f.bytes);
        const std::unique_ptr<TPicture> picture = loadPictureField(field, f.display);
        ASSERT_NE(picture, nullptr) << f.label;
        const auto told = decodedRasterBytes(*field, f.display);
        ASSERT_TRUE(told) << f.label;
        EXPECT_EQ(*told, static_cast<std::size_t>(picture->raster().sizeInBytes())) << f.label;
    }
}

TEST(DecodedSize, TellsNothingItCannotReadFromTheHeader) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(64, 48));
    Bytes noFrame(jpeg.begin(), jpeg.begin() + 20); // start of image and part of the JFIF segment
    Bytes cutFrame = jpeg;
    for (std::size_t at = 2; at + 1 < cutFrame.size(); ++at)
        if (cutFrame[at] == 0xff && cutFrame[at + 1] == 0xc0) {
            cutFrame.resize(at + 6); // the frame's marker, length and precision, no size
            break;
        }
    const struct {
        const char* label;
        Bytes bytes;
    } fields[] = {
        {"empty", {}},
        {"no picture", Bytes(100, 0x41)},
        {"JPEG without a frame", noFrame},
        {"JPEG cut in its frame header", cutFrame},
        {"JPEG claiming no height", fixtures::jpegClaimingSize(640, 0)},
        {"PNG cut before its size", fixtures::truncated(fixtures::pngClaimingSize(10, 10), 20)},
        {"PNG claiming no width", fixtures::pngClaimingSize(0, 10)},
        {"BMP of no size", fixtures::bmpClaimingSize(0, 0)},
    };
    for (const auto& f : fields)
        EXPECT_FALSE(decodedRasterBytes(f.bytes, {639, 480})) << f.label;
    // A size claimed is told as claimed: the decoder refuses it when it is too large.
    EXPECT_EQ(decodedRasterBytes(fixtures::pngClaimingSize(40000, 30000), {}),
              std::size_t{40000} * 30000 * 4);
    EXPECT_EQ(decodedRasterBytes(fixtures::jpegClaimingSize(6000, 4000), {639, 480}),
              std::size_t{750} * 500 * 4);
}

TEST(DecodedSize, TellsTheCoefficientsAProgressiveDecodeHoldsBesideItsRaster) {
    // 1300 x 900: 164 x 114 luma blocks to whole MCUs of 16 x 16, 82 x 57 of each chroma; 163 x
    // 113 of every component at full chroma. 128 bytes a block.
    const QImage image = fixtures::patternImage(1300, 900);
    const Bytes progressive = fixtures::jpegFile(image, {.progressive = true});
    const struct {
        const char* label;
        Bytes bytes;
        std::size_t working;
    } fields[] = {
        {"progressive 4:2:0", progressive, (164u * 114 + 2 * 82u * 57) * 128},
        {"progressive 4:4:4", fixtures::jpegFile(image, {.progressive = true, .fullChroma = true}),
         3 * 163u * 113 * 128},
        {"progressive grey", fixtures::jpegFile(image, {fixtures::JpegColour::Grey, true}),
         163u * 113 * 128},
        {"behind a header", fixtures::withHeader("jpg", progressive),
         (164u * 114 + 2 * 82u * 57) * 128},
        {"baseline: row by row", fixtures::jpegFile(image), 0},
        {"PNG", fixtures::qtFile(image, "png"), 0},
        {"cut before its frame", Bytes(progressive.begin(), progressive.begin() + 20), 0},
        {"empty", Bytes(), 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(decodeWorkingBytes(f.bytes), f.working) << f.label;
}
