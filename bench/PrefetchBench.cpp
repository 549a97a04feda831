// Next in the picture view on big photos: the reload with the picture decoded ahead, the reload
// decoding on the spot, and the bare library's decode of the same picture as the baseline.
#include "bench/BenchPictures.h"
#include "support/FixturePictures.h"
#include "view/ViewHarness.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

using namespace blobview;

namespace {

constexpr int kRecords = 12;

// Every record holds a photo of its own: a result decoded for one is never found for another.
using bench::photo;
using bench::photos;

const fixtures::Bytes& largePng();
const std::vector<fixtures::Bytes>& largePngs();

struct PhotoViewer {
    fixtures::TempDir dir;
    std::unique_ptr<harness::Window> window;
    /// The pictures go into the records in turn.
    PhotoViewer(bool prefetch, const std::vector<fixtures::Bytes>& pictures) {
        std::vector<fixtures::ImageRow> rows;
        for (int key = 1; key <= kRecords; ++key)
            rows.push_back({key, 0, pictures[static_cast<std::size_t>(key - 1) % pictures.size()]});
        fixtures::writeImageDatabase(dir / "photos.db", rows);
        window = std::make_unique<harness::Window>(harness::definitionFor(dir / "photos.db"));
        window->image().setPrefetch(prefetch);
        window->form.show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            window->image().prefetcher().waitUntilIdle();
        }
    }
};

// One Next between idle moments, as a person browsing does; the last record goes back to the
// first outside the timing.
void nextAtAHumanPace(benchmark::State& state, bool prefetch,
                      const std::vector<fixtures::Bytes>& pictures = photos(kRecords)) {
    PhotoViewer viewer(prefetch, pictures);
    TDataSet& ds = viewer.window->dataSet();
    for (auto _ : state) {
        ds.next();
        state.PauseTiming();
        if (ds.eof())
            ds.first();
        viewer.settle();
        state.ResumeTiming();
    }
    state.counters["decodes_in_view"] = viewer.window->image().decodesInView();
}

void BM_Next_DecodedAhead(benchmark::State& state) {
    nextAtAHumanPace(state, true);
}
BENCHMARK(BM_Next_DecodedAhead)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_Next_DecodedOnTheSpot(benchmark::State& state) {
    nextAtAHumanPace(state, false);
}
BENCHMARK(BM_Next_DecodedOnTheSpot)->Unit(benchmark::kMillisecond)->Iterations(40);

// Next onto 4000 x 3000 PNGs, one of its own in every record: 46 MiB of pixels each.
void BM_NextOntoLargePng_DecodedAhead(benchmark::State& state) {
    nextAtAHumanPace(state, true, largePngs());
}
BENCHMARK(BM_NextOntoLargePng_DecodedAhead)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_NextOntoLargePng_DecodedOnTheSpot(benchmark::State& state) {
    nextAtAHumanPace(state, false, largePngs());
}
BENCHMARK(BM_NextOntoLargePng_DecodedOnTheSpot)->Unit(benchmark::kMillisecond)->Iterations(15);

// Next pressed again as soon as the picture is painted: the worker is busy with the next one.
void nextAsFastAsPainted(benchmark::State& state, bool prefetch) {
    PhotoViewer viewer(prefetch, photos(kRecords));
    TDataSet& ds = viewer.window->dataSet();
    for (auto _ : state) {
        ds.next();
        viewer.window->image().repaint();
        QApplication::processEvents();
        if (ds.eof()) {
            state.PauseTiming();
            ds.first();
            viewer.settle();
            state.ResumeTiming();
        }
    }
}

void BM_NextFast_DecodedAhead(benchmark::State& state) {
    nextAsFastAsPainted(state, true);
}
BENCHMARK(BM_NextFast_DecodedAhead)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_NextFast_DecodedOnTheSpot(benchmark::State& state) {
    nextAsFastAsPainted(state, false);
}
BENCHMARK(BM_NextFast_DecodedOnTheSpot)->Unit(benchmark::kMillisecond)->Iterations(40);

// The bare library: libjpeg decoding the same photos in turn at the scale that still covers
// the view.
void BM_Next_BareLibjpegDecode(benchmark::State& state) {
    const std::vector<fixtures::Bytes>& pictures = photos(kRecords);
    std::size_t next = 0;
    for (auto _ : state) {
        const QImage raster = fixtures::bareJpegDecode(pictures[next++ % pictures.size()], 8);
        benchmark::DoNotOptimize(raster.constBits());
    }
}
BENCHMARK(BM_Next_BareLibjpegDecode)->Unit(benchmark::kMillisecond);

// Stopping the decoding ahead (what closing the window does) while a large PNG is being decoded
// ahead, against decoding that PNG, which is what stopping waited for before decodes could be
// cancelled.
fixtures::Bytes largePngNumbered(int n) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + y + n) & 255, (x >> 4) & 255, ((y >> 3) + 7 * n) & 255);
    }
    return fixtures::qtFile(image, "png");
}

const fixtures::Bytes& largePng() {
    return largePngs().front();
}

const std::vector<fixtures::Bytes>& largePngs() {
    static const std::vector<fixtures::Bytes> pngs = [] {
        std::vector<std::future<fixtures::Bytes>> made;
        for (int n = 0; n < kRecords; ++n)
            made.push_back(std::async(std::launch::async, largePngNumbered, n));
        std::vector<fixtures::Bytes> bytes;
        for (auto& m : made)
            bytes.push_back(m.get());
        return bytes;
    }();
    return pngs;
}

const TPaintTarget kViewTarget{QSize(639, 480), 1, true};

void BM_Stop_DuringALargeDecodeAhead(benchmark::State& state) {
    const auto shown = std::make_shared<const TPictureBytes>(photo());
    int cancelled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TDecodeBuffers buffers;
        auto prefetcher = std::make_unique<TPicturePrefetcher>(buffers);
        prefetcher->setTarget(kViewTarget);
        const auto large = std::make_shared<const TPictureBytes>(largePng());
        prefetcher->prefetch(shown, {large});
        while (!prefetcher->decoding() && !prefetcher->idle())
            std::this_thread::yield();
        state.ResumeTiming();
        prefetcher->stop();
        state.PauseTiming();
        cancelled += prefetcher->cancelledDecodes();
        prefetcher.reset();
        state.ResumeTiming();
    }
    state.counters["cancelled"] = cancelled;
}
BENCHMARK(BM_Stop_DuringALargeDecodeAhead)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Stop_TheLargeDecodeItCancels(benchmark::State& state) {
    const auto large = std::make_shared<const TPictureBytes>(largePng());
    for (auto _ : state) {
        const TViewPicture shown = decodeForView(large, kViewTarget);
        benchmark::DoNotOptimize(shown.painted.constBits());
    }
}
BENCHMARK(BM_Stop_TheLargeDecodeItCancels)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
