// The contact sheet's first screen: 48 thumbnails of 6000 x 4000 JPEGs read from the table and
// decoded on the sheet's workers, against the bare library decoding the same 48 pictures at 1/8
// on as many threads. Both run in each repetition, one after the other, and the ratio of the
// two is reported with them.
#include "picture/JpegEncoder.h"
#include "support/FixturePictures.h"
#include "view/ContactSheet.h"
#include "view/ViewHarness.h"

#include <QApplication>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace blobview;

namespace {

constexpr int kCells = 48; // 8 columns, 6 rows

const fixtures::Bytes& photo() {
    static const fixtures::Bytes bytes = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 255, (y * 5 ^ x) & 255, (x * y) & 255);
        }
        return encodeJpeg(image);
    }();
    return bytes;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The bare loop: the 48 decodes shared by `threads` threads.
double bareDecodes(int threads) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (next.fetch_add(1) < kCells)
                benchmark::DoNotOptimize(fixtures::bareJpegDecode(photo(), 8));
        });
    for (auto& thread : pool)
        thread.join();
    return seconds(std::chrono::steady_clock::now() - start);
}

void BM_SheetFirstScreen_AgainstBareEighthDecodes(benchmark::State& state) {
    fixtures::TempDir dir;
    std::vector<fixtures::ImageRow> rows;
    for (int key = 1; key <= kCells; ++key)
        rows.push_back({key, 0, photo()});
    fixtures::writeImageDatabase(dir / "photos.db", rows);
    harness::Window window(harness::definitionFor(dir / "photos.db"));
    window.image().setPrefetch(false);
    TDataSet& ds = window.dataSet();
    ds.last(); // all 48 held, as after scrolling; the bytes stay in the table
    ds.first();
    std::vector<double> ratios;
    double sheetTotal = 0, bareTotal = 0;
    int workers = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            TContactSheet sheet(window.image());
            workers = sheet.pool().workers();
            sheet.resize(8 * 140 + 30, 6 * 158 + 4);
            sheet.show();
            // The event loop runs as in the program: each thumbnail back brings the next request.
            while (!sheet.screenFilled())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double sheetTime = seconds(std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        const double bareTime = bareDecodes(workers);
        state.ResumeTiming();
        sheetTotal += sheetTime;
        bareTotal += bareTime;
        ratios.push_back(sheetTime / bareTime);
        state.SetIterationTime(sheetTime);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["workers"] = workers;
    state.counters["jpeg_MiB"] = double(photo().size()) / (1 << 20);
    state.counters["sheet_ms"] = 1000 * sheetTotal / double(ratios.size());
    state.counters["bare_ms"] = 1000 * bareTotal / double(ratios.size());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
}
BENCHMARK(BM_SheetFirstScreen_AgainstBareEighthDecodes)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
