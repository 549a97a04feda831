// Decoding on any thread: decodes that run at once give what each gives alone, and none of
// them changes a setting another one reads.
#include "picture/PictureDecoder.h"
#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <atomic>
#include <exception>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace blobview;
using fixtures::Bytes;

namespace {

constexpr int kReaderLimit = static_cast<int>(kMaxRasterBytes >> 20); // in MiB

TSharedPictureBytes blob(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

struct Field {
    const char* label;
    TSharedPictureBytes bytes;
};

/// A plain PBM of stripes, its digits without spaces.
Bytes plainPbm(int width, int height) {
    Bytes out;
    fixtures::append(out, "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back((x + y) % 3 ? '0' : '1');
    return out;
}

/// One field of each decoder: our JPEG and PNG decoders and the toolkit's readers.
std::vector<Field> oneOfEachDecoder() {
    const QImage pattern = fixtures::patternImage(40, 24);
    return {
        {"JPEG", blob(fixtures::jpegFile(pattern))},
        {"PNG", blob(fixtures::qtFile(pattern, "png"))},
        {"BMP", blob(fixtures::qtFile(pattern, "bmp"))},
        {"GIF", blob(fixtures::gifFile(pattern))},
        {"TIFF", blob(fixtures::qtFile(pattern, "tiff"))},
        {"PPM", blob(fixtures::qtFile(pattern, "ppm"))},
        {"XPM", blob(fixtures::qtFile(pattern, "xpm"))},
        {"icon", blob(fixtures::withHeader("ico", fixtures::qtFile(pattern, "ico")))},
        {"Apple icon", blob(fixtures::withHeader("icns", fixtures::qtFile(pattern, "icns")))},
        {"WebP", blob(fixtures::qtFile(pattern, "webp"))},
        {"plain PBM", blob(plainPbm(40, 24))},
    };
}

/// A red 6000 x 6000 TIFF, LZW-compressed: a small file, but the toolkit's reader allocates
/// 137 MiB for it, more than that reader's own default limit of 128 MiB.
Bytes bigRedTiff() {
    QImage red(6000, 6000, QImage::Format_RGB32);
    red.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1);
    if (!writer.write(red))
        ADD_FAILURE() << "cannot write the TIFF: " << writer.errorString().toStdString();
    return Bytes(buffer.data().begin(), buffer.data().end());
}

/// Runs `work` on `threads` threads at once; what any of them throws is returned as text.
template <typename Work> std::vector<std::string> runAtOnce(int threads, Work work) {
    std::vector<std::string> failures;
    std::mutex mutex;
    std::atomic<int> waiting{threads};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) // start together
                std::this_thread::yield();
            try {
                work(t);
            } catch (const std::exception& e) {
                const std::lock_guard lock(mutex);
                failures.push_back(e.what());
            }
        });
    for (std::thread& thread : running)
        thread.join();
    return failures;
}

} // namespace

TEST(ConcurrentDecoding, TheToolkitReadersLimitIsRaisedOnceWhenTheApplicationStarts) {
    // Before any decode, so the first decode on a second thread writes nothing the others read.
    EXPECT_EQ(QImageReader::allocationLimit(), kReaderLimit);
    const auto bmp = blob(fixtures::qtFile(fixtures::patternImage(16, 16), "bmp"));
    ASSERT_NE(loadPictureField(bmp, {}), nullptr);
    EXPECT_EQ(QImageReader::allocationLimit(), kReaderLimit);
}

TEST(ConcurrentDecoding, DecodesAtOnceGiveWhatEachGivesAlone) {
    const std::vector<Field> fields = oneOfEachDecoder();
    std::vector<QImage> alone;
    for (const Field& field : fields) {
        const auto picture = loadPictureField(field.bytes, {});
        ASSERT_NE(picture, nullptr) << field.label;
        alone.push_back(picture->raster());
    }
    // Each thread walks the fields from its own start, so different decoders run side by side
    // as well as the same one twice.
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    const auto failures = runAtOnce(kThreads, [&](int thread) {
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::size_t at = (i + static_cast<std::size_t>(thread)) % fields.size();
                const auto picture = loadPictureField(fields[at].bytes, {});
                if (!picture || picture->raster() != alone[at])
                    throw std::runtime_error(std::string(fields[at].label) + " differs");
            }
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures[0];
}

TEST(ConcurrentDecoding, ALargePictureDecodesWhileOthersAreDecodedBesideIt) {
    // The toolkit's allocation limit is one setting for the whole process. A decode beside
    // this one must not lower it below our raster limit while the large picture is read.
    const auto big = blob(bigRedTiff());
    const auto bmp = blob(fixtures::qtFile(fixtures::patternImage(16, 16), "bmp"));
    const auto jpeg = blob(fixtures::jpegFile(fixtures::patternImage(320, 240)));
    std::atomic<bool> done{false};
    int bigDecodes = 0;
    const auto failures = runAtOnce(2, [&](int thread) {
        if (thread == 0) {
            struct StopOthers {
                std::atomic<bool>& done;
                ~StopOthers() { done = true; }
            } stopOthers{done};
            for (; bigDecodes < 8; ++bigDecodes) {
                const auto picture = loadPictureField(big, {639, 480});
                if (!picture || picture->size() != QSize(6000, 6000) ||
                    picture->raster().pixelColor(0, 0) != QColor(255, 0, 0))
                    throw std::runtime_error("the large TIFF was not decoded");
            }
            return;
        }
        // A toolkit decode and one of our own by turns, so the limit a per-read setting would
        // leave between reads is seen as often as the one it sets during them.
        while (!done) {
            if (!loadPictureField(bmp, {}) || !loadPictureField(jpeg, {}))
                throw std::runtime_error("a small picture was not decoded");
        }
    });
    EXPECT_TRUE(failures.empty()) << failures[0];
    EXPECT_EQ(bigDecodes, 8);
    EXPECT_EQ(QImageReader::allocationLimit(), kReaderLimit);
}
