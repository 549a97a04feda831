// The contact sheet: thumbnails scheduled the cells in view first and cancelled when scrolled
// away, kept within a budget, decoded at a reduced scale with their errors kept; the sheet's
// cells are the record set's records and its moves are the record set's.
#include "view/ContactSheet.h"

#include "ViewHarness.h"
#include "core/Errors.h"
#include "support/FixturePictures.h"
#include "view/SheetMode.h"
#include "view/ThumbnailCache.h"
#include "view/ThumbnailPool.h"
#include "view/ViewPicture.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

using namespace harness;
using fixtures::Bytes;

namespace {

TSharedPictureBytes shared(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

// Requests whose bytes say which they are: one byte, the key.
TThumbnailPool::Request request(std::uint64_t key) {
    return {key, shared(Bytes{std::uint8_t(key)}), QSize(64, 64)};
}

// A decode that holds on to key 1 until it is cancelled, and logs the order of the decodes.
struct GatedDecode {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<int> done;

    TThumbnailPool::Decode decode() {
        return [this](const TSharedPictureBytes& bytes, QSize, const TDecodeContext& context) {
            const int key = (*bytes)[0];
            {
                std::lock_guard lock(mutex);
                started.push_back(key);
                changed.notify_all();
            }
            if (key == 1)
                while (!context.cancelRequested())
                    std::this_thread::yield();
            context.throwIfCancelled();
            TThumbnail t;
            t.format = QString::number(key);
            return t;
        };
    }
    TThumbnailPool::Done onDone() {
        return [this](std::uint64_t key, QSize, TThumbnail) {
            std::lock_guard lock(mutex);
            done.push_back(int(key));
        };
    }
    void waitStarted(int key) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return std::count(started.begin(), started.end(), key) > 0; });
    }
};

TEST(ThumbnailPool, DecodesInTheOrderAskedAndCancelsWhatIsScrolledAway) {
    GatedDecode gate;
    TThumbnailPool pool(gate.onDone(), 1, gate.decode());
    pool.schedule({request(1), request(2), request(3)});
    gate.waitStarted(1);
    // Scrolled on: 1, 2 and 3 are out of view; 5 is wanted before 4.
    pool.schedule({request(5), request(4)});
    pool.waitUntilIdle();
    EXPECT_EQ(gate.started, (std::vector<int>{1, 5, 4}));
    EXPECT_EQ(gate.done, (std::vector<int>{5, 4}));
    EXPECT_EQ(pool.cancelledDecodes(), 1);
    EXPECT_EQ(pool.decodes(), 2);
}

TEST(ThumbnailPool, ARequestAskedAgainWithoutBytesKeepsThoseItWasQueuedWith) {
    GatedDecode gate;
    TThumbnailPool pool(gate.onDone(), 1, gate.decode());
    pool.schedule({request(1), request(2), request(3)});
    gate.waitStarted(1);
    // 3 again, its bytes not read again; 9 was never queued, so it cannot be decoded, and the
    // caller hears so (it asks again with the bytes).
    EXPECT_EQ(pool.schedule({{3, nullptr, QSize(64, 64)}, {9, nullptr, QSize(64, 64)}}),
              (std::vector<std::uint64_t>{9}));
    pool.waitUntilIdle();
    EXPECT_EQ(gate.started, (std::vector<int>{1, 3}));
    EXPECT_EQ(gate.done, (std::vector<int>{3}));
}

TEST(ThumbnailPool, WhatIsUnderWayAndStillWantedIsNeitherCancelledNorAskedTwice) {
    GatedDecode gate;
    auto pool = std::make_unique<TThumbnailPool>(gate.onDone(), 2, gate.decode());
    pool->schedule({request(1)});
    gate.waitStarted(1);
    pool->schedule({request(1), request(3)});
    gate.waitStarted(3);
    EXPECT_EQ(pool->cancelledDecodes(), 0);
    // Closing with a decode under way: it is cancelled, nothing waits for it to end.
    pool.reset();
    EXPECT_EQ(std::count(gate.started.begin(), gate.started.end(), 1), 1);
    EXPECT_EQ(std::count(gate.done.begin(), gate.done.end(), 1), 0);
}

// The threads of this process, as the kernel counts them.
int threadsRunning() {
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return int(std::distance(begin(tasks), end(tasks)));
}

TEST(ThumbnailPool, WorkersStartAsDecodesAreAskedForUpToTheMost) {
    GatedDecode gate;
    const int before = threadsRunning();
    TThumbnailPool pool(gate.onDone(), 3, gate.decode());
    EXPECT_EQ(threadsRunning(), before) << "a pool nobody asked anything of started workers";
    pool.schedule({request(1)});
    gate.waitStarted(1);
    EXPECT_EQ(threadsRunning(), before + 1);
    // 1 still under way, 4, 5, 6 and 7 wanted: as many workers as the most, no more.
    pool.schedule({request(1), request(4), request(5), request(6), request(7)});
    gate.waitStarted(4);
    EXPECT_EQ(threadsRunning(), before + 3);
    EXPECT_EQ(pool.workers(), 3);
    pool.stop();
    EXPECT_EQ(threadsRunning(), before);
}

TEST(ThumbnailPool, OneWorkerACoreAtMostEight) {
    const int workers = TThumbnailPool::defaultWorkers();
    EXPECT_GE(workers, 1);
    EXPECT_LE(workers, 8);
    EXPECT_EQ(workers, int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
}

TEST(ThumbnailOrder, TheScreenThenTheNextInTheScrollDirection) {
    struct Case {
        int first, last, count, direction;
        std::vector<int> order;
    };
    const Case cases[] = {
        {1, 4, 20, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {9, 12, 20, -1, {9, 10, 11, 12, 8, 7, 6, 5}},
        {17, 20, 20, 1, {17, 18, 19, 20}}, // nothing after the end
        {1, 4, 3, 1, {1, 2, 3}},           // fewer records than the screen
        {3, 4, 20, -1, {3, 4, 2, 1}},      // nothing before the start
        {1, 0, 0, 1, {}},                  // no records
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumbnailOrder(c.first, c.last, c.count, c.direction), c.order)
            << c.first << "-" << c.last << " of " << c.count;
}

TThumbnail sized(int side) {
    TThumbnail t;
    t.image = QImage(side, side, QImage::Format_RGB32);
    return t;
}

TEST(ThumbnailCache, KeepsWithinTheBudgetLeastRecentlyUsedFirstAndPinnedAlways) {
    TThumbnailCache cache;
    const QSize cell(64, 64);
    const std::size_t one = thumbnailBytes(sized(64));
    cache.setBudget(3 * one);
    for (std::uint64_t id = 1; id <= 5; ++id)
        cache.keep({id, {}, false}, cell, sized(64));
    ASSERT_NE(cache.find(1, cell), nullptr); // used: 2 is the least recently used now
    cache.trim([](std::uint64_t id) { return id == 2; });
    EXPECT_LE(cache.bytesHeld(), 3 * one);
    EXPECT_NE(cache.find(2, cell), nullptr) << "a pinned thumbnail stays";
    EXPECT_NE(cache.find(1, cell), nullptr);
    EXPECT_EQ(cache.find(3, cell), nullptr);
    EXPECT_EQ(cache.find(4, cell), nullptr);
    EXPECT_NE(cache.find(5, cell), nullptr);
    // Pinned beyond the budget: all stay.
    cache.setBudget(0);
    cache.trim([](std::uint64_t) { return true; });
    EXPECT_EQ(cache.size(), 3u);
    cache.trim([](std::uint64_t) { return false; });
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytesHeld(), 0u);
}

TEST(ThumbnailCache, AThumbnailOfBytesGoneOrOfAnotherCellSizeIsNotFound) {
    TThumbnailCache cache;
    auto bytes = std::make_shared<const TPictureBytes>(TPictureBytes{1, 2, 3});
    const auto id = reinterpret_cast<std::uintptr_t>(bytes.get());
    cache.keep({id, bytes, true}, QSize(64, 64), sized(64));
    EXPECT_NE(cache.find(id, QSize(64, 64)), nullptr);
    EXPECT_EQ(cache.find(id, QSize(96, 96)), nullptr);
    cache.keep({id, bytes, true}, QSize(64, 64), sized(64));
    bytes.reset(); // the address may name other bytes from now on
    EXPECT_EQ(cache.find(id, QSize(64, 64)), nullptr);
    EXPECT_EQ(cache.bytesHeld(), 0u);
}

TEST(DecodeThumbnail, FitsTheCellAtAReducedScaleOrSaysWhyNot) {
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 40));
    const TSharedPictureBytes jpeg = shared(fixtures::jpegFile(photo));
    const TThumbnail t = decodeThumbnail(jpeg, QSize(128, 128), TOrientationUse::Apply, {});
    EXPECT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    EXPECT_EQ(t.image.size(), QSize(128, 96));
    EXPECT_EQ(t.size, QSize(1600, 1200));
    EXPECT_EQ(t.format, "JPEG");
    const QColor middle = t.image.pixelColor(64, 48);
    EXPECT_NEAR(middle.red(), 200, 12);
    EXPECT_NEAR(middle.green(), 30, 12);

    struct Case {
        const char* what;
        TSharedPictureBytes bytes;
        bool error;
    };
    Bytes cut = fixtures::jpegFile(photo);
    cut.resize(cut.size() / 3);
    const Case cases[] = {
        {"NULL", nullptr, false},
        {"empty", shared({}), false},
        {"no format", shared(Bytes(64, 'x')), true},
        {"header naming another format", shared(fixtures::withHeader("png", *jpeg)), true},
    };
    for (const Case& c : cases) {
        const TThumbnail r = decodeThumbnail(c.bytes, QSize(128, 128), TOrientationUse::Apply, {});
        EXPECT_TRUE(r.image.isNull()) << c.what;
        EXPECT_EQ(!r.error.isEmpty(), c.error) << c.what << ": " << r.error.toStdString();
    }
    // A cut file shows what could be decoded or says why: never an empty cell without a word.
    const TThumbnail r = decodeThumbnail(shared(cut), QSize(128, 128), TOrientationUse::Apply, {});
    EXPECT_TRUE(!r.image.isNull() || !r.error.isEmpty());
}

// --- the sheet on a real record set ----------------------------------------------------------

QImage coloured(int n) {
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 47) % 360, 255, 230));
    return image;
}

// The window in sheet mode: the sheet in the view's place, 639 x 480 (4 columns, 3 rows and the
// top of a fourth in view).
struct SheetRig {
    fixtures::TempDir dir;
    std::filesystem::path db = dir / "images.db";
    std::unique_ptr<Window> window;
    std::unique_ptr<TSheetMode> mode;
    TContactSheet* sheet = nullptr;

    /// `records` rows, each with its own colour, the third broken; `picture` gives the bytes of
    /// those it is asked for instead (empty for the usual ones).
    explicit SheetRig(int records, const std::function<Bytes(int)>& picture = {}) {
        std::vector<fixtures::ImageRow> rows;
        for (int n = 1; n <= records; ++n) {
            Bytes bytes = picture ? picture(n) : Bytes();
            if (bytes.empty())
                bytes = n == 3 ? Bytes(40, 'z') : fixtures::jpegFile(coloured(n));
            rows.push_back({n, 0, std::move(bytes)});
        }
        fixtures::writeImageDatabase(db, rows);
        window = std::make_unique<Window>(definitionFor(db));
        window->image().setPrefetch(false);
        mode = std::make_unique<TSheetMode>(window->image());
        mode->enter();
        sheet = mode->sheet();
        window->form.show();
    }
    // Until every cell in view shows its thumbnail: the events that bring them are handled.
    void settle() {
        while (!sheet->screenFilled()) {
            sheet->pool().waitUntilIdle();
            QApplication::processEvents();
        }
    }
    QColor middleOf(int recNo) {
        const QImage shot = sheet->viewport()->grab().toImage();
        return shot.pixelColor(sheet->cellRect(recNo).center() - QPoint(0, 9));
    }
};

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
           std::abs(a.blue() - b.blue()) < 16;
}

TEST(ContactSheet, CellsShowTheirRecordsPicturesAndABrokenOneSaysWhy) {
    SheetRig rig(12);
    rig.settle();
    for (int n : {1, 2, 4, 5}) {
        EXPECT_TRUE(near(rig.middleOf(n), coloured(n).pixelColor(0, 0)))
            << "cell " << n << " shows " << rig.middleOf(n).name().toStdString();
    }
    const QString broken = rig.sheet->cellInformation(3);
    EXPECT_TRUE(broken.contains("Cannot be shown: ")) << broken.toStdString();
    const QString info = rig.sheet->cellInformation(2);
    EXPECT_TRUE(info.contains("Format: JPEG")) << info.toStdString();
    EXPECT_TRUE(info.contains("Size: 200 x 150 pixels")) << info.toStdString();
}

TEST(ContactSheet, AClickMovesTheRecordSetAndItsMovesMoveTheSelection) {
    SheetRig rig(25); // a screen of 16 cells
    TDataSet& ds = rig.window->dataSet();
    QTest::mouseClick(rig.sheet->viewport(), Qt::LeftButton, {}, rig.sheet->cellRect(6).center());
    EXPECT_EQ(ds.recNo(), 6);
    EXPECT_EQ(rig.sheet->selection(), (std::set<int>{6}));
    ds.next();
    EXPECT_EQ(rig.sheet->selection(), (std::set<int>{7}));
    QTest::mouseClick(rig.sheet->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      rig.sheet->cellRect(9).center());
    EXPECT_EQ(rig.sheet->selection(), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(ds.recNo(), 9);
    // The packets of the screen are held; past them, the next packet comes as Next brings it.
    EXPECT_EQ(ds.recordCount(), 20);
    for (int row = 0; row < 3; ++row)
        QTest::keyClick(rig.sheet, Qt::Key_Down);
    EXPECT_EQ(ds.recNo(), 21);
    EXPECT_EQ(ds.recordCount(), 25);
    EXPECT_EQ(rig.sheet->selection(), (std::set<int>{21}));
    // A delete in memory: the cell of the record after it takes its place.
    ds.deleteRecord();
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(21), coloured(22).pixelColor(0, 0)));
}

TEST(ContactSheet, ItsFirstPaintShowsTheThumbnailsDecodedSinceItWasShown) {
    // Shown, it fetches the packets of its screen and asks for their thumbnails at once, so the
    // workers decode while the windows paint; a paint shows what they have made by then, with
    // no turn of the event loop between.
    SheetRig rig(40); // a screen of 16 cells
    EXPECT_EQ(rig.window->dataSet().recordCount(), 20);
    rig.sheet->pool().waitUntilIdle();
    for (int n : {1, 2, 11, 12})
        EXPECT_TRUE(near(rig.middleOf(n), coloured(n).pixelColor(0, 0)))
            << "cell " << n << " shows " << rig.middleOf(n).name().toStdString();
    EXPECT_TRUE(rig.sheet->screenFilled());
}

TEST(ContactSheet, ScrollingEndToEndKeepsTheThumbnailsWithinThePictureBudget) {
    SheetRig rig(150);
    TDBImage& view = rig.window->image();
    // Room for about two screens of thumbnails beside what the view holds.
    view.prefetcher().setBudget(view.prefetcher().chargedBytes() + 32 * 128 * 128 * 4);
    const std::size_t budget = 32 * 128 * 128 * 4;
    QScrollBar* bar = rig.sheet->verticalScrollBar();
    std::size_t most = 0;
    int screens = 0;
    for (;;) {
        rig.settle();
        most = std::max(most, rig.sheet->thumbnails().bytesHeld());
        if (bar->value() == bar->maximum() && rig.window->dataSet().allFetched())
            break;
        bar->setValue(bar->value() + bar->pageStep());
        QApplication::processEvents(); // the next packet, fetched when the end comes into view
        ++screens;
    }
    EXPECT_EQ(rig.window->dataSet().recordCount(), 150);
    EXPECT_GT(screens, 10);
    EXPECT_LE(most, budget);
    EXPECT_GT(rig.sheet->thumbnails().size(), 16u) << "the budget holds more than a screen";
    // The last screen shows its own records.
    EXPECT_TRUE(near(rig.middleOf(150), coloured(150).pixelColor(0, 0)));
}

// A sheet with room for more cells than the records fetched fetches packets until its screen is
// full, and no further: with nothing to scroll, the records after the first packet would
// otherwise be out of its reach.
TEST(ContactSheet, FetchesPacketsUntilItsScreenIsFullAndNoMore) {
    SheetRig rig(150);
    QApplication::processEvents(); // the window's first layout is over: the sheet stays as sized
    rig.sheet->resize(8 * 140 + 30, 5 * 158); // room for 40 cells
    // The packets the screen needs come in one turn, not one a turn of the event loop.
    const int opened = rig.window->dataSet().recordCount();
    for (int i = 0; i < 100 && rig.window->dataSet().recordCount() == opened; ++i)
        QApplication::processEvents();
    EXPECT_GE(rig.window->dataSet().recordCount(), 40);
    for (int i = 0; i < 100 && rig.window->dataSet().recordCount() < 40; ++i) {
        rig.settle();
        QApplication::processEvents();
    }
    rig.settle();
    const int fetched = rig.window->dataSet().recordCount();
    EXPECT_GE(fetched, 40);
    EXPECT_LE(fetched, 50) << "fetched beyond the screen and a packet";
    EXPECT_EQ(fetched % 10, 0);
    EXPECT_TRUE(near(rig.middleOf(40), coloured(40).pixelColor(0, 0)));
}

TEST(ContactSheet, CtrlWheelSizesTheCellsWithinTheirBoundsAndTheThumbnailsFollow) {
    SheetRig rig(6);
    rig.settle();
    const auto wheel = [&](int notches, Qt::KeyboardModifiers modifiers) {
        const QPointF at(10, 10);
        QWheelEvent event(at, rig.sheet->viewport()->mapToGlobal(at), {}, {0, 120 * notches},
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.sheet->viewport(), &event);
    };
    wheel(2, Qt::ControlModifier);
    EXPECT_EQ(rig.sheet->cellSize(), TContactSheet::kDefaultCell + 32);
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(2), coloured(2).pixelColor(0, 0)));
    wheel(100, Qt::ControlModifier);
    EXPECT_EQ(rig.sheet->cellSize(), TContactSheet::kMaxCell);
    wheel(-100, Qt::ControlModifier);
    EXPECT_EQ(rig.sheet->cellSize(), TContactSheet::kMinCell);
    wheel(3, Qt::NoModifier); // scrolls, sizes nothing
    EXPECT_EQ(rig.sheet->cellSize(), TContactSheet::kMinCell);
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(5), coloured(5).pixelColor(0, 0)));
}

TEST(ContactSheet, ACellTheExifThumbnailCoversShowsItAndALargerOneTheMainImage) {
    // The thumbnail is of another colour than the picture, so which one a cell shows is seen.
    const QColor thumbColour(30, 30, 220);
    QImage main(640, 480, QImage::Format_RGB32);
    main.fill(coloured(2).pixelColor(0, 0));
    QImage thumb(160, 120, QImage::Format_RGB32);
    thumb.fill(thumbColour);
    const Bytes photo =
        fixtures::withExifThumbnail(fixtures::jpegFile(main), fixtures::jpegFile(thumb));
    SheetRig rig(4, [&](int n) { return n == 2 ? photo : Bytes(); });
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(2), thumbColour)) << rig.middleOf(2).name().toStdString();
    EXPECT_TRUE(rig.sheet->cellInformation(2).contains("Size: 640 x 480 pixels"));
    rig.sheet->setCellSize(256);
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(2), coloured(2).pixelColor(0, 0)))
        << rig.middleOf(2).name().toStdString();

    // The single view shows the picture itself at any size.
    TPaintTarget target;
    target.deviceSize = QSize(128, 128);
    target.mode = TViewMode::Fit;
    const TViewPicture shown = decodeForView(shared(photo), target, {});
    ASSERT_FALSE(shown.painted.isNull());
    EXPECT_TRUE(near(shown.painted.pixelColor(64, 48), coloured(2).pixelColor(0, 0)));
}

TEST(RecordSetMoveTo, FetchesInPacketsUntilTheRecordIsHeld) {
    SheetRig rig(25);
    TDataSet& ds = rig.window->dataSet();
    ds.moveTo(15);
    EXPECT_EQ(ds.recNo(), 15);
    EXPECT_EQ(ds.recordCount(), 20);
    EXPECT_FALSE(ds.bof() || ds.eof());
    ds.moveTo(2);
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_EQ(ds.recordCount(), 20);
    ds.moveTo(100);
    EXPECT_EQ(ds.recNo(), 25);
    EXPECT_TRUE(ds.allFetched());
    ds.next();
    EXPECT_TRUE(ds.eof());
}

// --- the sheet as a mode of the window --------------------------------------------------------

QColor viewMiddle(TDBImage& view) {
    return view.grab().toImage().pixelColor(view.width() / 2, view.height() / 2);
}

TEST(SheetMode, TakesTheViewsPlaceDecodesNothingBehindAndReturnsOnTheRecordChosen) {
    struct Way {
        const char* what;
        std::function<void(TContactSheet&)> leave;
        int shown; ///< the record the view shows after
    };
    const Way ways[] = {
        {"Return", [](TContactSheet& s) { QTest::keyClick(&s, Qt::Key_Return); }, 10},
        {"Escape", [](TContactSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }, 10},
        {"double-click",
         [](TContactSheet& s) {
             QTest::mouseDClick(s.viewport(), Qt::LeftButton, {}, s.cellRect(7).center());
         },
         7},
    };
    SheetRig rig(25);
    TDBImage& view = rig.window->image();
    TDataSet& ds = rig.window->dataSet();
    for (const Way& way : ways) {
        if (!rig.mode->active()) {
            rig.mode->enter();
            rig.sheet = rig.mode->sheet();
        }
        EXPECT_EQ(rig.sheet->geometry(), view.geometry()) << way.what;
        EXPECT_TRUE(view.isHidden() && rig.sheet->isVisible()) << way.what;
        EXPECT_TRUE(rig.sheet->hasFocus() || !QApplication::focusWindow()) << way.what;
        const int decodes = view.decodesInView();
        QTest::mouseClick(rig.sheet->viewport(), Qt::LeftButton, {},
                          rig.sheet->cellRect(6).center());
        QTest::keyClick(rig.sheet, Qt::Key_Down);
        ASSERT_EQ(ds.recNo(), 10) << way.what;
        EXPECT_EQ(view.decodesInView(), decodes) << way.what << ": decoded behind the sheet";
        EXPECT_EQ(view.picture(), nullptr) << way.what << ": the hidden view kept a picture";
        way.leave(*rig.sheet);
        EXPECT_FALSE(rig.mode->active()) << way.what;
        EXPECT_FALSE(view.isHidden()) << way.what;
        EXPECT_EQ(ds.recNo(), way.shown) << way.what;
        EXPECT_EQ(view.decodesInView(), decodes + 1) << way.what;
        EXPECT_TRUE(near(viewMiddle(view), coloured(way.shown).pixelColor(0, 0)))
            << way.what << ": the view shows " << viewMiddle(view).name().toStdString();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the sheet goes
        ds.moveTo(6);                                                    // as the next way starts
    }
    rig.mode->enter();
    rig.mode->sheet()->setCellSize(160);
    rig.mode->leave();
    rig.mode->enter();
    EXPECT_EQ(rig.mode->sheet()->cellSize(), 160) << "the cell size chosen is kept";
}

TEST(SheetMode, WithoutAMoveTheViewShowsItsPictureAgainWithoutDecoding) {
    SheetRig rig(5);
    TDBImage& view = rig.window->image();
    rig.mode->leave();
    const int decodes = view.decodesInView();
    rig.mode->enter();
    rig.mode->leave();
    EXPECT_EQ(view.decodesInView(), decodes);
    EXPECT_TRUE(near(viewMiddle(view), coloured(1).pixelColor(0, 0)));
}

// The window's shortcuts (Left and Right are Prior and Next there, Home and End First and Last)
// are asked first whether the focus widget takes the key: the sheet takes the keys that move
// its selection, and leaves the others (G, Ctrl+S, Delete) to the window.
TEST(SheetMode, TheSheetsKeysComeBeforeTheWindowsShortcutsAndTheOthersStillReachThem) {
    SheetRig rig(25);
    const auto takes = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
        override.ignore();
        static_cast<QObject*>(rig.sheet)->event(&override); // the sheet's answer alone
        return override.isAccepted();
    };
    for (Qt::Key key :
         {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown,
          Qt::Key_Home, Qt::Key_End, Qt::Key_Return, Qt::Key_Escape})
        EXPECT_TRUE(takes(key)) << "key " << key;
    for (Qt::Key key : {Qt::Key_G, Qt::Key_Delete, Qt::Key_F11, Qt::Key_Plus})
        EXPECT_FALSE(takes(key)) << "key " << key;
    EXPECT_FALSE(takes(Qt::Key_S, Qt::ControlModifier));
    EXPECT_FALSE(takes(Qt::Key_Home, Qt::ControlModifier));

    TDataSet& ds = rig.window->dataSet();
    QTest::mouseClick(rig.sheet->viewport(), Qt::LeftButton, {}, rig.sheet->cellRect(6).center());
    QTest::keyClick(rig.sheet, Qt::Key_Left);
    EXPECT_EQ(ds.recNo(), 5);
    QTest::keyClick(rig.sheet, Qt::Key_PageDown);
    EXPECT_EQ(ds.recNo(), 17); // 3 whole rows of 4 a screen
    QTest::keyClick(rig.sheet, Qt::Key_Home);
    EXPECT_EQ(ds.recNo(), 1);
}

TEST(SheetMode, APictureThatCannotBeShownIsReportedOnReturnNotFromTheSheet) {
    // A header naming PNG over a JPEG file.
    const Bytes broken = fixtures::withHeader("png", fixtures::jpegFile(coloured(3)));
    SheetRig rig(6, [&](int n) { return n == 3 ? broken : Bytes(); });
    TDataSet& ds = rig.window->dataSet();
    EXPECT_NO_THROW(ds.moveTo(3));
    rig.settle();
    EXPECT_TRUE(rig.sheet->cellInformation(3).contains("Cannot be shown: "));
    EXPECT_ANY_THROW(rig.mode->leave());
    EXPECT_FALSE(rig.mode->active());
    EXPECT_FALSE(rig.window->image().isHidden());
    EXPECT_EQ(rig.window->image().picture(), nullptr);
    // In the single view, as ever: the move reports it.
    ds.moveTo(4);
    EXPECT_ANY_THROW(ds.moveTo(3));
}

TEST(SheetMode, FollowsAViewThatFollowsItsWindow) {
    SheetRig rig(30);
    TDBImage& view = rig.window->image();
    view.setViewMode(TViewMode::Fit); // the view keeps its distances to the window's edges
    rig.window->form.resize(1000, 800);
    for (int i = 0; i < 100 && rig.sheet->geometry() != view.geometry(); ++i)
        QApplication::processEvents();
    EXPECT_EQ(view.geometry(), QRect(8, 56, 973, 728));
    EXPECT_EQ(rig.sheet->geometry(), view.geometry());
    rig.settle();
    EXPECT_TRUE(near(rig.middleOf(24), coloured(24).pixelColor(0, 0))); // 6 columns, 4 rows
    rig.mode->leave();
    EXPECT_TRUE(near(viewMiddle(view), coloured(1).pixelColor(0, 0)));
}

} // namespace
