// The contact sheet while scrolling, and its first screen: 48 thumbnails of 6000 x 4000 JPEGs read
// from the table and decoded on the sheet's workers, against the bare library decoding the same 48
// pictures at 1/8 on as many threads. Both run in each repetition, one after the other, and the
// ratio of the two is reported with them.
#include "bench/BenchPictures.h"
#include "support/FixturePictures.h"
#include "view/ContactSheet.h"
#include "view/SheetMode.h"
#include "view/ViewHarness.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace blobview;

namespace {

constexpr int kCells = 48; // 8 columns, 6 rows

using bench::photo;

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

namespace {

// Scrolling a sheet of 10 000 small pictures a screen every 100 ms: the longest the event loop
// went without turning (a 2 ms heartbeat's longest gap), against the same heartbeat with the
// sheet shown but not scrolled, and the time from the last scroll until the screen is filled.
void BM_SheetScrolling_LongestStall(benchmark::State& state) {
    fixtures::TempDir dir;
    std::vector<fixtures::ImageRow> rows;
    for (int key = 1; key <= 10000; ++key) {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(key % 360, 200, 200));
        rows.push_back({key, 0, fixtures::jpegFile(image)});
    }
    fixtures::writeImageDatabase(dir / "small.db", rows);
    harness::Window window(harness::definitionFor(dir / "small.db"));
    window.image().setPrefetch(false);
    window.dataSet().last(); // all rows held, as the sheet reaches them
    window.dataSet().first();
    const auto heartbeatGap = [](const std::function<bool()>& tick) {
        using Clock = std::chrono::steady_clock;
        double longest = 0;
        Clock::time_point last = Clock::now();
        QTimer beat;
        QEventLoop loop;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, seconds(now - last));
            last = now;
            if (!tick())
                loop.quit();
        });
        beat.start(2);
        loop.exec();
        return longest;
    };
    double stall = 0, idleGap = 0, fill = 0;
    for (auto _ : state) {
        TContactSheet sheet(window.image());
        sheet.resize(8 * 140 + 30, 4 * 158 + 4);
        sheet.show();
        int beats = 0;
        idleGap = heartbeatGap([&] { return ++beats < 500; });
        QScrollBar* bar = sheet.verticalScrollBar();
        int screens = 0;
        auto next = std::chrono::steady_clock::now();
        stall = heartbeatGap([&] {
            if (std::chrono::steady_clock::now() < next)
                return true;
            next += std::chrono::milliseconds(100);
            bar->setValue(bar->value() + bar->pageStep());
            return ++screens < 50;
        });
        const auto stopped = std::chrono::steady_clock::now();
        while (!sheet.screenFilled())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        fill = seconds(std::chrono::steady_clock::now() - stopped);
        state.SetIterationTime(stall);
    }
    state.counters["stall_ms"] = 1000 * stall;
    state.counters["idle_gap_ms"] = 1000 * idleGap;
    state.counters["stall_ratio"] = stall / idleGap;
    state.counters["filled_after_stop_ms"] = 1000 * fill;
}
BENCHMARK(BM_SheetScrolling_LongestStall)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Counts the paint events a widget has had: "painted" is an observable state to wait for.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A sheet that counts its paints, and those that ended with every cell in view decoded.
class WatchedSheet : public TContactSheet {
public:
    using TContactSheet::TContactSheet;
    int paints = 0;
    int filledPaints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        TContactSheet::paintEvent(event);
        ++paints;
        if (screenFilled())
            ++filledPaints;
    }
};

// The sheet mode of a window, with a sheet that counts its paints.
class WatchedMode : public TSheetMode {
public:
    using TSheetMode::TSheetMode;
    WatchedSheet* watched() const { return static_cast<WatchedSheet*>(sheet()); }

protected:
    TContactSheet* makeSheet(TDBImage& view, QWidget* parent) override {
        return new WatchedSheet(view, parent);
    }
};

void processUntil(const std::function<bool()>& done) {
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Single: the window alone, its picture. Mode: the window opened in sheet mode, the sheet in the
// picture's place, its cells filled (ModeShown: painted once, placeholders and all). Window: the
// window with the sheet as a window of its own beside it, its cells filled (as the sheet opened
// before it became a mode).
enum class Open { Single, Mode, ModeShown, Window };

// One open, timed from building the window to what it shows being painted. Closing is not
// timed, and is over (threads joined, deferred deletes done) before the next open.
double timedOpen(const std::string& definition, Open open) {
    std::optional<harness::Window> window;
    std::unique_ptr<WatchedMode> mode;
    std::unique_ptr<WatchedSheet> sheet;
    std::optional<PaintCount> viewPaints;
    const auto start = std::chrono::steady_clock::now();
    window.emplace(definition);
    viewPaints.emplace(&window->image());
    if (open == Open::Mode || open == Open::ModeShown) {
        mode = std::make_unique<WatchedMode>(window->image());
        mode->enter();
    }
    window->form.show();
    if (open == Open::Window) {
        sheet = std::make_unique<WatchedSheet>(window->image());
        sheet->show();
    }
    processUntil([&] {
        switch (open) {
        case Open::Single:
            return viewPaints->paints > 0;
        case Open::Mode:
            return mode->watched()->filledPaints > 0;
        case Open::ModeShown:
            return mode->watched()->paints > 0;
        case Open::Window:
            return viewPaints->paints > 0 && sheet->filledPaints > 0;
        }
        return true;
    });
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    mode.reset();
    sheet.reset();
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return elapsed;
}

// A table of 100 000 small pictures: the window opened in sheet mode, the sheet's first screen
// filled, against the window opened alone, its picture shown and painted; beside them the window
// in sheet mode painted once (its cells' placeholders, the thumbnails still to come) and the
// window with the sheet as a window of its own, filled. The sheet is lazy as the record set is:
// it shows the rows fetched. Each repetition opens all four in one of the orders, in turn, after
// one warm-up of each; the ratios are those of the same repetition.
void BM_SheetOpen_AgainstSingleViewOpen(benchmark::State& state) {
    fixtures::TempDir dir;
    std::vector<fixtures::ImageRow> rows;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    const fixtures::Bytes small = fixtures::jpegFile(image);
    for (int key = 1; key <= 100000; ++key)
        rows.push_back({key, 0, small});
    fixtures::writeImageDatabase(dir / "many.db", rows);
    const std::string definition = harness::definitionFor(dir / "many.db");
    std::array<Open, 4> order = {Open::Single, Open::Mode, Open::ModeShown, Open::Window};
    for (Open open : order)
        timedOpen(definition, open); // warm-up: the library loaded, the fonts and glyphs cached
    std::map<Open, std::vector<double>> took;
    std::vector<double> ratios, shownRatios, windowRatios;
    for (auto _ : state) {
        std::map<Open, double> now;
        for (Open open : order)
            now[open] = timedOpen(definition, open);
        std::next_permutation(order.begin(), order.end());
        for (Open open : order)
            took[open].push_back(now[open]);
        ratios.push_back(now[Open::Mode] / now[Open::Single]);
        shownRatios.push_back(now[Open::ModeShown] / now[Open::Single]);
        windowRatios.push_back(now[Open::Window] / now[Open::Single]);
        state.SetIterationTime(now[Open::Mode]);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto least = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    state.counters["single_ms"] = 1000 * median(took[Open::Single]);
    state.counters["sheet_ms"] = 1000 * median(took[Open::Mode]);
    state.counters["shown_ms"] = 1000 * median(took[Open::ModeShown]);
    state.counters["window_ms"] = 1000 * median(took[Open::Window]);
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = least(ratios);
    state.counters["shown_ratio_median"] = median(shownRatios);
    state.counters["shown_ratio_min"] = least(shownRatios);
    state.counters["window_ratio_median"] = median(windowRatios);
    state.counters["window_ratio_min"] = least(windowRatios);
}
BENCHMARK(BM_SheetOpen_AgainstSingleViewOpen)
    ->Iterations(18)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
