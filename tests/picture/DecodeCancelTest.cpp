// A decode asked to stop stops inside its decoder, on whatever thread it runs: the viewer's
// close cancels a decode ahead instead of waiting for it.
#include "picture/DecodeContext.h"
#include "picture/JpegDecoder.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureField.h"
#include "picture/PngDecoder.h"
#include "support/FixturePictures.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace blobview;
using fixtures::Bytes;

namespace {

TSharedPictureBytes blob(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

struct Decode {
    const char* label;
    std::function<TDecodedImage(const TDecodeContext&)> run;
};

Decode fieldDecode(const char* label, Bytes bytes, QSize display = {}) {
    const auto field = blob(std::move(bytes));
    return {label, [field, display](const TDecodeContext& context) {
                const std::unique_ptr<TPicture> picture = loadPictureField(field, display, context);
                return TDecodedImage{picture ? picture->raster() : QImage(), {}, 0};
            }};
}

/// A large picture with detail in every row, of every decoder with its own rows to poll.
std::vector<Decode> largeDecodes() {
    const QImage image = fixtures::patternImage(3000, 2000);
    QImage striped = image.copy();
    for (int y = 0; y < striped.height(); y += 3)
        std::fill_n(reinterpret_cast<QRgb*>(striped.scanLine(y)), striped.width() / 2 + y % 97,
                    qRgb(y % 251, 90, 17));
    const Bytes png = fixtures::qtFile(striped, "png");
    return {
        fieldDecode("JPEG", fixtures::jpegFile(striped)),
        fieldDecode("progressive JPEG",
                    fixtures::jpegFile(striped, {fixtures::JpegColour::Rgb, true})),
        fieldDecode("PNG", png),
        {"PNG through libpng",
         [png](const TDecodeContext& context) { return decodePngWithLibpng(png, context); }},
        fieldDecode("interlaced PNG", fixtures::interlacedPng(striped)),
        fieldDecode("GIF", fixtures::gifFile(striped)),
        fieldDecode("WebP", fixtures::qtFile(striped, "webp")),
        fieldDecode("WebP at the view's scale", fixtures::qtFile(striped, "webp"), {639, 480}),
        fieldDecode("BMP (toolkit's reader)", fixtures::qtFile(striped, "bmp")),
    };
}

} // namespace

TEST(DecodeCancel, StopsEveryDecoderBetweenItsRows) {
    for (const Decode& decode : largeDecodes()) {
        SCOPED_TRACE(decode.label);
        // Uncancelled, the decode gives its picture and asks as it goes.
        TDecodeCancel untouched;
        EXPECT_FALSE(decode.run({nullptr, &untouched}).raster.isNull());
        const int pollsOfOneDecode = untouched.polls();
        EXPECT_GT(pollsOfOneDecode, 20) << "asked between rows, not once";

        // Cancelled once it is well under way, from another thread: the decoder stops.
        TDecodeCancel cancel;
        std::exception_ptr outcome;
        std::atomic<bool> finished = false;
        std::atomic<bool> ended = false;
        std::thread worker([&] {
            try {
                decode.run({nullptr, &cancel});
                finished = true;
            } catch (...) {
                outcome = std::current_exception();
            }
            ended = true;
        });
        while (cancel.polls() < 3 && !ended)
            std::this_thread::yield();
        cancel.request();
        worker.join();
        EXPECT_FALSE(finished);
        ASSERT_TRUE(outcome);
        EXPECT_THROW(std::rethrow_exception(outcome), EDecodeCancelled);
        EXPECT_LT(cancel.polls(), pollsOfOneDecode) << "stopped before the end";
    }
}

TEST(DecodeCancel, ACancelledDecodeIsNeitherAPictureNorAnError) {
    // Every format, named by a header or detected from its bytes (where a failure means no
    // picture): a cancel is never taken for one or the other.
    const QImage image = fixtures::patternImage(40, 24);
    const struct {
        const char* label;
        Bytes bytes;
    } fields[] = {
        {"JPEG", fixtures::jpegFile(image)},
        {"PNG", fixtures::qtFile(image, "png")},
        {"BMP", fixtures::qtFile(image, "bmp")},
        {"GIF", fixtures::gifFile(image)},
        {"TIFF", fixtures::qtFile(image, "tiff")},
        {"PPM", fixtures::qtFile(image, "ppm")},
        {"XPM", fixtures::qtFile(image, "xpm")},
        {"WebP", fixtures::qtFile(image, "webp")},
        {"icon", fixtures::withHeader("ico", fixtures::qtFile(image, "ico"))},
        {"PNG behind a header", fixtures::withHeader("png", fixtures::qtFile(image, "png"))},
    };
    TDecodeCancel cancel;
    cancel.request();
    for (const auto& f : fields) {
        const auto field = blob(f.bytes);
        EXPECT_NE(loadPictureField(field, {}), nullptr) << f.label;
        EXPECT_THROW(loadPictureField(field, {}, {nullptr, &cancel}), EDecodeCancelled) << f.label;
    }
}
