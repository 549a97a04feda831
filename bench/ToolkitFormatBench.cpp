// Formats the toolkit's readers could read, ours against the bare reader call: GIF through
// giflib, BMP with what its completeness check and channel widening cost on top.
#include "picture/PictureField.h"
#include "tools/picturewriters/GifEncoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <benchmark/benchmark.h>
#include <random>

using namespace blobview;

namespace {

/// Smooth colours with noise, so the LZW and colour work is not trivial.
QImage noisyGradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise at each run, so both benchmarks and later runs decode
    // the same pixels.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = noise(random);
            // One noise value shifts red and green alike. At x = 0 a noise of -20 would make red
            // -20, so it is held at 0.
            image.setPixel(x, y,
                           qRgb(std::clamp(x * 255 / width + n, 0, 255),
                                std::clamp(y * 255 / height + n, 0, 255), 128));
        }
    return image;
}

void appendLe(TPictureBytes& out, std::uint32_t v, int bytes) {
    // Lowest byte first, as BMP stores its numbers: 0x07e0 in 4 bytes becomes e0 07 00 00. Bits
    // above the asked width are dropped.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// A 16-bit 5-6-5 BMP of `image`, top-down.
TPictureBytes bmp565(const QImage& image) {
    TPictureBytes out = {'B', 'M'};
    // Rows are rounded up to a multiple of 4 bytes: width 2001 needs 4002 and gets 4004, width
    // 2000 needs 4000 and keeps it.
    const auto stride = static_cast<std::uint32_t>((image.width() * 2 + 3) / 4 * 4);
    // File header, info header and three 4-byte colour masks come before the pixels, which so
    // start at byte 66.
    const std::uint32_t offset = 14 + 40 + 12;
    appendLe(out, offset + stride * static_cast<std::uint32_t>(image.height()), 4);
    appendLe(out, 0, 4);
    appendLe(out, offset, 4);
    appendLe(out, 40, 4);
    appendLe(out, static_cast<std::uint32_t>(image.width()), 4);
    // A negative height marks the rows as top-down, matching the loop below, which writes row 0
    // first.
    appendLe(out, static_cast<std::uint32_t>(-image.height()), 4);
    appendLe(out, 1, 2);
    appendLe(out, 16, 2);
    // Compression 3 says that the colour masks written after the header define the channels.
    appendLe(out, 3, 4);
    // Five zero fields bring the info header to its stated 40 bytes.
    for (int i = 0; i < 5; ++i)
        appendLe(out, 0, 4);
    for (std::uint32_t mask : {0xf800u, 0x07e0u, 0x001fu})
        appendLe(out, mask, 4);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 128 gives 0xf800 | 0x0400 |
            // 0x0010 = 0xfc10.
            appendLe(out, (qRed(p) >> 3) << 11 | (qGreen(p) >> 2) << 5 | qBlue(p) >> 3, 2);
        }
        out.resize(out.size() + stride - static_cast<std::size_t>(image.width()) * 2, 0);
    }
    return out;
}

TPictureBytes bytesOf(const QByteArray& data) {
    return TPictureBytes(data.begin(), data.end());
}

TPictureBytes bmpOf(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "bmp").write(image);
    return bytesOf(buffer.data());
}

struct Sample {
    const char* qtFormat;
    TSharedPictureBytes field;
};

const Sample& sample(int which) {
    // Built on the first call, which the benchmarks make ahead of their timed loops, so encoding
    // is not measured. `which` must be 0 to 2.
    static const QImage picture = noisyGradient(2000, 1500);
    static const Sample samples[] = {
        {"gif", std::make_shared<const TPictureBytes>(bytesOf(encodeGif(
                    picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither))))},
        {"bmp", std::make_shared<const TPictureBytes>(bmpOf(picture))},
        {"bmp", std::make_shared<const TPictureBytes>(bmp565(picture))},
    };
    return samples[which];
}

void BM_ToolkitDecode_Ours(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto picture = loadPictureField(s.field, {});
        if (!picture)
            state.SkipWithError("no picture");
        benchmark::DoNotOptimize(picture);
    }
}

void BM_ToolkitDecode_BareQt(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Wraps the sample's bytes without copying them, so no copy is charged to the bare reader.
        // The static sample outlives the wrapper.
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(s.field->data()),
                                                  static_cast<qsizetype>(s.field->size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, s.qtFormat);
        QImage image = reader.read();
        if (image.isNull())
            state.SkipWithError("no picture");
        benchmark::DoNotOptimize(image);
    }
}

// 0: GIF 2000 x 1500, 1: BMP 24-bit, 2: BMP 5-6-5.
BENCHMARK(BM_ToolkitDecode_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitDecode_BareQt)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
