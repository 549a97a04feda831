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
