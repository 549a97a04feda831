// A decode asked to stop stops inside its decoder, on whatever thread it runs: the viewer's
// close cancels a decode ahead instead of waiting for it.
#include "picture/DecodeContext.h"
#include "picture/DetachableDecode.h"
#include "picture/JpegDecoder.h"
#include "picture/PictureDecoder.h"
#include "picture/PictureField.h"
#include "picture/PngDecoder.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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
    int minimumPolls = 20; // how often an uncancelled decode asks at least
};

Decode fieldDecode(const char* label, Bytes bytes, QSize display = {}) {
    const auto field = blob(std::move(bytes));
    return {label, [field, display](const TDecodeContext& context) {
                const std::unique_ptr<TPicture> picture = loadPictureField(field, display, context);
                return TDecodedImage{picture ? picture->raster() : QImage(), {}, 0};
            }};
}

/// The file `name` an encoder program writes of `image`, given as "in.png" in `arguments`;
/// empty when it fails.
Bytes encoded(const QImage& image, const char* program, const QStringList& arguments,
              const char* name) {
    const fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "in.png", fixtures::qtFile(image, "png"));
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    process.start(QStandardPaths::findExecutable(program), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return fixtures::readFile(dir.path() / name);
}

/// An SVG drawing of many overlapping translucent shapes, drawn at 3000 x 2000.
Bytes busySvg() {
    std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="2000">)";
    for (int i = 0; i < 100; ++i)
        text += "<circle cx=\"" + std::to_string(i * 37 % 3000) + "\" cy=\"" +
                std::to_string(i * 53 % 2000) + "\" r=\"" + std::to_string(200 + i % 400) +
                "\" fill=\"rgb(" + std::to_string(i % 256) + ",90,170)\" fill-opacity=\"0.4\" " +
                "stroke=\"black\" stroke-width=\"9\"/>";
    text += "</svg>";
    return Bytes(text.begin(), text.end());
}

/// An SVG drawing of so many stroked shapes that it is drawn in one piece, not in bands.
Bytes crowdedSvg() {
    std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="2000">)";
    for (int i = 0; i < 1500; ++i)
        text += "<path d=\"M" + std::to_string(i * 37 % 3000) + " " +
                std::to_string(i * 53 % 2000) + " q 300 -200 600 0 t 600 0\" fill=\"none\" " +
                "stroke=\"rgb(" + std::to_string(i % 256) + ",90,170)\" stroke-width=\"7\"/>";
    text += "</svg>";
    return Bytes(text.begin(), text.end());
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
        // Encoded smaller: the encoder takes its time. Still many groups for the pool.
        fieldDecode("JPEG XL", encoded(striped.copy(0, 0, 1600, 1200), "cjxl",
                                       {"-d", "1", "-e", "3", "in.png", "out.jxl"}, "out.jxl")),
        fieldDecode("lossless JPEG XL",
                    encoded(striped.copy(0, 0, 1600, 1200), "cjxl",
                            {"-d", "0", "-e", "1", "in.png", "out.jxl"}, "out.jxl")),
        {"SVG in bands", fieldDecode("", busySvg()).run, 8},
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
        EXPECT_GE(pollsOfOneDecode, decode.minimumPolls) << "asked between rows, not once";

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
        const int pollsBefore = cancel.polls();
        worker.join();
        EXPECT_FALSE(finished);
        ASSERT_TRUE(outcome);
        EXPECT_THROW(std::rethrow_exception(outcome), EDecodeCancelled);
        // Stopped at once: most of what the rest of the decode would ask is never asked.
        EXPECT_LT(cancel.polls() - pollsBefore, (pollsOfOneDecode - pollsBefore) / 2)
            << "stopped before the end";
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
        {"HEIF", encoded(image, "heif-enc", {"-q", "50", "-o", "out.heic", "in.png"}, "out.heic")},
        {"JPEG XL", encoded(image, "cjxl", {"in.png", "out.jxl"}, "out.jxl")},
        {"SVG", busySvg()},
    };
    TDecodeCancel cancel;
    cancel.request();
    for (const auto& f : fields) {
        const auto field = blob(f.bytes);
        EXPECT_NE(loadPictureField(field, {}), nullptr) << f.label;
        EXPECT_THROW(loadPictureField(field, {}, {nullptr, &cancel}), EDecodeCancelled) << f.label;
    }
}

namespace {

/// A decode that a library cannot stop, held up until the test lets it go.
struct THeldDecode {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered = false;
    std::atomic<bool> left = false;
    std::atomic<bool> ownCopy = false;

    TUnstoppableDecode decode(std::span<const std::uint8_t> original,
                              const std::shared_ptr<THeldDecode>& self) {
        return [self, original](std::span<const std::uint8_t> bytes) {
            self->ownCopy =
                bytes.data() != original.data() &&
                std::equal(bytes.begin(), bytes.end(), original.begin(), original.end());
            self->entered = true;
            self->released.wait();
            self->left = true;
            return TDecodedImage{QImage(2, 2, QImage::Format_RGB32), {2, 2}, bytes.size()};
        };
    }
};

struct TOutcome {
    bool cancelled = false;
    bool picture = false;
    bool decodeHadLeft = false;
};

/// Decodes `bytes` through the held decode on a thread of its own, as the view's decode thread
/// does, and returns once the decode has begun; `outcome` says how the call ended.
std::thread callHeldDecode(const Bytes& bytes, const std::shared_ptr<THeldDecode>& held,
                           TDecodeCancel& cancel, TOutcome& outcome) {
    std::thread caller([&bytes, held, &cancel, &outcome] {
        try {
            decodeDetachable(bytes, {nullptr, &cancel}, held->decode(bytes, held));
            outcome.picture = true;
        } catch (const EDecodeCancelled&) {
            outcome.cancelled = true;
        }
        outcome.decodeHadLeft = held->left;
    });
    while (!held->entered)
        std::this_thread::yield();
    return caller;
}

} // namespace

TEST(DecodeCancel, AnAbandonedDecodeIsLeftRunningOnItsOwnThread) {
    const Bytes bytes = {1, 2, 3, 4, 5};
    const auto held = std::make_shared<THeldDecode>();
    TDecodeCancel cancel;
    TOutcome outcome;
    std::thread caller = callHeldDecode(bytes, held, cancel, outcome);
    cancel.abandon();
    caller.join(); // would never end, were the decode waited for
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.picture);
    EXPECT_FALSE(outcome.decodeHadLeft);
    EXPECT_TRUE(held->ownCopy) << "the decode left behind reads bytes of its own";
    EXPECT_EQ(decodesAside(), 1) << "the program's end must know of it";
    held->release.set_value();
    while (decodesAside() > 0) // and knows when it is over
        std::this_thread::yield();
}

TEST(DecodeCancel, AnOrdinaryCancelWaitsForTheDecodeItCannotStop) {
    // So that decodes given up while browsing never pile up behind the one shown.
    const Bytes bytes = {9, 8, 7};
    const auto held = std::make_shared<THeldDecode>();
    TDecodeCancel cancel;
    TOutcome outcome;
    std::thread caller = callHeldDecode(bytes, held, cancel, outcome);
    cancel.request();
    held->release.set_value();
    caller.join();
    EXPECT_TRUE(outcome.cancelled) << "a picture no one wants any more";
    EXPECT_TRUE(outcome.decodeHadLeft);

    // Uncancelled, the picture comes back from the decode's thread.
    const auto free = std::make_shared<THeldDecode>();
    free->release.set_value();
    TDecodeCancel untouched;
    const TDecodedImage decoded =
        decodeDetachable(bytes, {nullptr, &untouched}, free->decode(bytes, free));
    EXPECT_EQ(decoded.raster.size(), QSize(2, 2));
    EXPECT_EQ(decoded.consumed, bytes.size());
}

/// Threads of this process named `name`, as the system shows them.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

TEST(DecodeCancel, AbandonsTheFormatsNoLibraryCanStop) {
    const QImage image = fixtures::patternImage(1600, 1200);
    const struct {
        const char* label;
        Bytes bytes;
    } fields[] = {
        {"TIFF", fixtures::qtFile(image, "tiff")},
        {"HEIF", encoded(image, "heif-enc", {"-q", "50", "-o", "out.heic", "in.png"}, "out.heic")},
        {"SVG drawn in one piece", crowdedSvg()},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.label);
        ASSERT_FALSE(f.bytes.empty());
        const auto field = blob(f.bytes);
        TDecodeCancel cancel;
        std::atomic<bool> cancelled = false, ended = false;
        std::thread caller([&] {
            try {
                loadPictureField(field, {}, {nullptr, &cancel});
            } catch (const EDecodeCancelled&) {
                cancelled = true;
            }
            ended = true;
        });
        // Abandoned once the decode runs on a thread of its own; a decode run here ends first.
        while (threadsNamed("decode aside") == 0 && !ended)
            std::this_thread::yield();
        cancel.abandon();
        caller.join();
        EXPECT_TRUE(cancelled) << "decoded to its end, never left aside";
        // The decode left behind ends by itself (before the next, and before this process).
        while (threadsNamed("decode aside") > 0)
            std::this_thread::yield();
    }
}

TEST(DecodeCancel, JpegXlStoppedAnywhereNeverBringsTheLibraryDown) {
    // libjxl aborts the process when some of its pool's calls fail: a stop skips tasks and
    // never fails a call, whichever call of the decode it meets. Each decode ends cancelled
    // (or whole, when the stop came after its last question), never as a damaged picture.
    const Bytes jxl = encoded(fixtures::patternImage(900, 700), "cjxl",
                              {"-d", "1", "-e", "3", "in.png", "out.jxl"}, "out.jxl");
    ASSERT_FALSE(jxl.empty());
    const Decode decode = fieldDecode("JPEG XL", jxl);
    TDecodeCancel untouched;
    decode.run({nullptr, &untouched});
    int cancelled = 0;
    for (int at = 1; at < untouched.polls(); at += std::max(1, untouched.polls() / 24)) {
        SCOPED_TRACE(at);
        TDecodeCancel cancel;
        std::atomic<bool> ended = false;
        std::string failure;
        std::thread worker([&] {
            try {
                decode.run({nullptr, &cancel});
            } catch (const EDecodeCancelled&) {
                ++cancelled;
            } catch (const std::exception& e) {
                failure = e.what();
            }
            ended = true;
        });
        while (cancel.polls() < at && !ended)
            std::this_thread::yield();
        cancel.request();
        worker.join();
        EXPECT_EQ(failure, "");
    }
    EXPECT_GT(cancelled, 0);
}
