// Composing an animation's frames against the plain library work they rest on: a GIF's frames
// by our reader (each composed on the canvas) and by giflib's DGifSlurp (every frame decoded,
// none composed); an APNG's frames by our reader (each reassembled into a PNG of its own,
// decoded, composed) and by our PNG decoder on the same frames written as PNG files.
#include "picture/Animation.h"
#include "picture/PngDecoder.h"
#include "support/FixtureAnimations.h"

#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstring>
#include <gif_lib.h>

using namespace blobview;
using namespace fixtures;

namespace {

constexpr int kFrames = 20;

/// 256 x 256 frames, each a band of its own colour over the last (65536 pixels a frame, as
/// many as the hand-made GIF writes).
const Bytes& gif() {
    static const Bytes file = [] {
        std::vector<GifFrame> frames;
        for (int i = 0; i < kFrames; ++i)
            frames.push_back({QRect(0, 0, 256, 256), i % 4, 5, 1, -1, false});
        return gifAnimation({256, 256}, frames, 0);
    }();
    return file;
}

std::vector<QImage> apngFrames() {
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) {
        QImage frame(256, 256, QImage::Format_ARGB32);
        // An opaque first frame, then half-transparent ones blended over it.
        frame.fill(QColor::fromHsv(i * 17 % 360, 200, 200, i == 0 ? 255 : 128 + i * 6));
        QPainter(&frame).fillRect(QRect(i * 8, i * 4, 64, 64), QColor(250, 250, 250));
        frames.push_back(frame);
    }
    return frames;
}

const Bytes& apng() {
    static const Bytes file = [] {
        std::vector<ApngFrame> frames;
        for (const QImage& image : apngFrames())
            frames.push_back({image, {0, 0}, 1, 20, 0, 1});
        return apngFile({256, 256}, frames, 0);
    }();
    return file;
}

int readBytes(GifFileType* gif, GifByteType* to, int length) {
    auto& at = *static_cast<std::span<const std::uint8_t>*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), at.size());
    std::memcpy(to, at.data(), n);
    at = at.subspan(n);
    return int(n);
}

void BM_GifFrames_Ours(benchmark::State& state) {
    for (auto _ : state) {
        const auto animation = openAnimation(gif());
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(animation->next().canvas.constBits());
    }
}
BENCHMARK(BM_GifFrames_Ours)->Unit(benchmark::kMillisecond);

void BM_GifFrames_BareSlurp(benchmark::State& state) {
    for (auto _ : state) {
        std::span<const std::uint8_t> at(gif());
        int error = 0;
        GifFileType* file = DGifOpen(&at, readBytes, &error);
        if (!file || DGifSlurp(file) != GIF_OK || file->ImageCount != kFrames)
            state.SkipWithError("giflib could not read the GIF");
        benchmark::DoNotOptimize(file->SavedImages);
        DGifCloseFile(file, &error);
    }
}
BENCHMARK(BM_GifFrames_BareSlurp)->Unit(benchmark::kMillisecond);

void BM_ApngFrames_Ours(benchmark::State& state) {
    for (auto _ : state) {
        const auto animation = openAnimation(apng());
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(animation->next().canvas.constBits());
    }
}
BENCHMARK(BM_ApngFrames_Ours)->Unit(benchmark::kMillisecond);

void BM_ApngFrames_StandalonePngs(benchmark::State& state) {
    std::vector<Bytes> files;
    for (const QImage& image : apngFrames())
        files.push_back(qtFile(image, "png"));
    for (auto _ : state)
        for (const Bytes& file : files)
            benchmark::DoNotOptimize(decodePng(file).raster.constBits());
}
BENCHMARK(BM_ApngFrames_StandalonePngs)->Unit(benchmark::kMillisecond);

} // namespace
