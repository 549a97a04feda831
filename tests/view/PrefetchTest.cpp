// Decoding ahead must not change anything a user or a caller can see: the same pixels, the same
// notifications and the same errors at the same moments as a view that decodes every picture
// when it is shown.
#include "ViewHarness.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "store/SQLite3Connection.h"
#include "support/FixturePictures.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

using namespace harness;
using fixtures::Bytes;

namespace {

// A picture told apart from its neighbours by its colours and proportions.
QImage numbered(int n, int w = 160, int h = 120) {
    QImage image(w + n, h, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 200, 220));
    QPainter p(&image);
    p.fillRect(0, 0, (w + n) / 3, h / 2, QColor::fromHsv((n * 91) % 360, 255, 120));
    return image;
}

// Twelve records, so a second packet is fetched: JPEG and PNG pictures, a NULL, and one whose
// header names a format its bytes are not, which fails to decode.
std::vector<std::optional<Bytes>> browsedPictures() {
    std::vector<std::optional<Bytes>> pictures;
    for (int n = 1; n <= 12; ++n) {
        if (n == 4)
            pictures.push_back(std::nullopt);
        else if (n == 6)
            pictures.push_back(fixtures::withHeader("png", fixtures::jpegFile(numbered(n))));
        else if (n % 3 == 0)
            pictures.push_back(fixtures::qtFile(numbered(n), "png"));
        else
            pictures.push_back(fixtures::jpegFile(numbered(n)));
    }
    return pictures;
}

struct Database {
    fixtures::TempDir dir;
    std::filesystem::path path = dir / "images.db";
    explicit Database(const std::vector<std::optional<Bytes>>& pictures,
                      const std::string& schema = fixtures::kImageTableSql) {
        std::vector<fixtures::ImageRow> rows;
        int key = 1;
        for (const auto& p : pictures)
            rows.push_back({key++, 0, p});
        fixtures::writeImageDatabase(path, rows, schema);
    }
};

int traceStatement(unsigned, void* statements, void*, void* sql) {
    static_cast<std::vector<std::string>*>(statements)->push_back(static_cast<const char*>(sql));
    return 0;
}

// A shown window whose notifications, and the statements SQLite runs after opening, are
// written down as they arrive.
Bytes bytesOf(const QImage& image) {
    return fixtures::jpegFile(image);
}

struct Viewer {
    std::vector<std::string> statements; // outlives the window, whose closing is traced too
    Window w;
    std::vector<TDataEvent> events;
    TDataLink log{[this](TDataEvent e, TField*) { events.push_back(e); }};

    Viewer(const std::filesystem::path& db, bool prefetch) : w(definitionFor(db, true, false)) {
        w.image().setPrefetch(prefetch);
        log.setDataSource(&w.get<TDataSource>("DataSource1"));
        sqlite3_trace_v2(w.get<TSQLite3Connection>("SQLite3Connection1").handle(),
                         SQLITE_TRACE_STMT, traceStatement, &statements);
        w.form.show();
        settle();
    }
    // Lets the view paint and start decoding ahead, then lets the worker finish; the rows of
    // the next packet are stepped to meanwhile.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            w.image().prefetcher().waitUntilIdle();
        }
        while (query().steppingAhead())
            QApplication::processEvents();
    }
    TSQLQuery& query() { return dynamic_cast<TSQLQuery&>(w.dataSet()); }
    TDataSet& ds() { return w.dataSet(); }
    TDBImage& image() { return w.image(); }
    /// Writes picture number `n` into the working record's picture field.
    void setPicture(int n) {
        ds().setValue(ds().fieldByName("ImageData"),
                      std::make_shared<const TBytes>(bytesOf(numbered(n))));
    }
};

std::string attempt(const std::function<void()>& step) {
    try {
        step();
        return "";
    } catch (const Exception& e) {
        return e.kind() + ": " + e.message();
    }
}

struct Step {
    const char* name;
    std::function<void(Viewer&)> run;
};

const Step kBrowse[] = {
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next to NULL", [](Viewer& v) { v.ds().next(); }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next to the failing picture", [](Viewer& v) { v.ds().next(); }},
    {"prior", [](Viewer& v) { v.ds().prior(); }},
    {"next to the failing picture again", [](Viewer& v) { v.ds().next(); }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"next across the packet", [](Viewer& v) { v.ds().next(); }},
    {"last", [](Viewer& v) { v.ds().last(); }},
    {"first", [](Viewer& v) { v.ds().first(); }},
    {"last again", [](Viewer& v) { v.ds().last(); }},
    {"prior", [](Viewer& v) { v.ds().prior(); }},
    // The neighbour decoded ahead is replaced: its record must show the new picture.
    {"edit the next record's picture",
     [](Viewer& v) {
         v.ds().next();
         v.ds().edit();
         v.setPicture(40);
         v.ds().post();
     }},
    {"prior", [](Viewer& v) { v.ds().prior(); }},
    {"next to the edited record", [](Viewer& v) { v.ds().next(); }},
    {"first", [](Viewer& v) { v.ds().first(); }},
    {"insert before the first",
     [](Viewer& v) {
         v.ds().insert();
         v.setPicture(41);
         v.ds().post();
     }},
    {"next", [](Viewer& v) { v.ds().next(); }},
    {"prior to the inserted record", [](Viewer& v) { v.ds().prior(); }},
    {"delete the inserted record", [](Viewer& v) { v.ds().deleteRecord(); }},
    {"delete again", [](Viewer& v) { v.ds().deleteRecord(); }},
    {"refresh", [](Viewer& v) { v.ds().refresh(); }},
    {"next after refresh", [](Viewer& v) { v.ds().next(); }},
    {"edit, cancel",
     [](Viewer& v) {
         v.ds().edit();
         v.setPicture(42);
         v.ds().cancel();
     }},
    {"a smaller view", [](Viewer& v) { v.image().resize(320, 200); }},
    {"next at the new size", [](Viewer& v) { v.ds().next(); }},
    {"prior at the new size", [](Viewer& v) { v.ds().prior(); }},
    {"no stretching", [](Viewer& v) { v.image().setStretch(false); }},
    {"next unstretched", [](Viewer& v) { v.ds().next(); }},
    {"prior unstretched", [](Viewer& v) { v.ds().prior(); }},
    {"close", [](Viewer& v) { v.ds().close(); }},
    {"open", [](Viewer& v) { v.ds().open(); }},
    {"next after opening", [](Viewer& v) { v.ds().next(); }},
};

} // namespace

TEST(DecodingAhead, ShowsAndReportsExactlyWhatDecodingOnTheSpotDoes) {
    // Picture bytes left in the table and read again by rowid (within the budget, or read
    // anew every time with none), and bytes the record set holds (no rowid key).
    const struct {
        const char* name;
        std::string schema;
        std::size_t budget;
    } cases[] = {
        {"read again within the budget", fixtures::kImageTableSql, 256u << 20},
        {"read again with no budget", fixtures::kImageTableSql, 0},
        {"held by the record set",
         "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, ImageData BLOB)",
         256u << 20},
    };
    for (const auto& c : cases)
        for (const bool stepAhead : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(stepAhead ? "the next packet's rows stepped to ahead"
                                   : "stepped at the fetch");
            Database db(browsedPictures(), c.schema);
            Viewer plain(db.path, false);
            Viewer ahead(db.path, true);
            plain.query().setStepAhead(stepAhead);
            ahead.query().setStepAhead(stepAhead);
            plain.ds().setBlobBudget(c.budget);
            ahead.ds().setBlobBudget(c.budget);
            EXPECT_EQ(ahead.image().picture() != nullptr, plain.image().picture() != nullptr);
            int found = 0;
            for (const Step& step : kBrowse) {
                plain.events.clear();
                ahead.events.clear();
                const int decodesBefore = ahead.image().decodesInView();
                const std::string plainError = attempt([&] { step.run(plain); });
                const std::string aheadError = attempt([&] { step.run(ahead); });
                if (ahead.image().decodesInView() == decodesBefore)
                    ++found;
                EXPECT_EQ(aheadError, plainError) << step.name;
                EXPECT_EQ(ahead.events, plain.events) << step.name;
                EXPECT_EQ(ahead.ds().recNo(), plain.ds().recNo()) << step.name;
                // Before any painting or idle time: the reload alone must have the picture ready.
                ASSERT_EQ(ahead.image().picture() != nullptr, plain.image().picture() != nullptr)
                    << step.name;
                if (plain.image().picture()) {
                    EXPECT_EQ(ahead.image().picture()->size(), plain.image().picture()->size())
                        << step.name;
                    const auto a = ahead.image().picture()->sourceBytes();
                    const auto p = plain.image().picture()->sourceBytes();
                    EXPECT_TRUE(std::equal(a.begin(), a.end(), p.begin(), p.end())) << step.name;
                }
                EXPECT_EQ(ahead.image().grab().toImage(), plain.image().grab().toImage())
                    << step.name;
                plain.settle();
                ahead.settle();
            }
            // Most moves found their picture decoded ahead (unless the bytes are read anew each
            // time, which gives new bytes); nothing was decoded ahead without prefetching.
            if (c.budget > 0) {
                EXPECT_GT(found, static_cast<int>(std::size(kBrowse)) / 2);
            }
            // The record set's statements are those it runs without decoding ahead; reading the
            // rows after the last one fetched adds statements of its own, and only those.
            auto own = ahead.statements;
            const auto readsAhead = [](const std::string& sql) {
                return sql.find(", typeof(\"ImageData\"), length(\"ImageData\") FROM ") !=
                       std::string::npos;
            };
            std::erase_if(own, readsAhead);
            EXPECT_EQ(own, plain.statements);
            // The packet's end was read ahead; rows stepped to ahead need no statement for it.
            if (!stepAhead) {
                EXPECT_GT(ahead.statements.size(), own.size());
            }
            EXPECT_EQ(std::count_if(plain.statements.begin(), plain.statements.end(), readsAhead),
                      0);
            EXPECT_FALSE(plain.statements.empty()); // refresh and open run the query again
            EXPECT_GT(ahead.image().prefetcher().decodes(), 0);
            EXPECT_EQ(plain.image().prefetcher().decodes(), 0);
        }
}

TEST(DecodingAhead, AFailureFoundAheadIsRaisedOnlyWhenItsRecordIsShown) {
    const Bytes jpeg = fixtures::jpegFile(numbered(1));
    Database db({jpeg, fixtures::withHeader("png", jpeg), jpeg});
    std::vector<std::string> reported;
    setErrorHandler([&](std::exception_ptr e) { reported.push_back(describeError(e)); });
    {
        Viewer v(db.path, true);
        ASSERT_GE(v.image().prefetcher().decodes(), 1); // record 2 was decoded ahead
        EXPECT_TRUE(reported.empty());
        for (int round = 0; round < 2; ++round) {
            const int decodes = v.image().decodesInView();
            EXPECT_THROW(v.ds().next(), EInvalidGraphic) << round;
            EXPECT_EQ(v.image().decodesInView(), decodes) << "taken from what was found ahead";
            EXPECT_EQ(v.ds().recNo(), 2);
            EXPECT_EQ(v.image().picture(), nullptr);
            v.settle();
            EXPECT_NO_THROW(v.ds().prior());
            v.settle();
        }
        EXPECT_NO_THROW(v.ds().last());
        EXPECT_NE(v.image().picture(), nullptr);
    }
    setErrorHandler({});
    EXPECT_TRUE(reported.empty()) << reported.front();
}

TEST(DecodingAhead, RepaintingNeverDecodes) {
    Database db(browsedPictures());
    Viewer v(db.path, true);
    v.ds().next();
    v.settle();
    const int inView = v.image().decodesInView();
    const int aheadCount = v.image().prefetcher().decodes();
    for (int i = 0; i < 5; ++i) {
        v.image().repaint();
        v.w.form.repaint();
        (void)v.image().grab();
        v.settle();
    }
    EXPECT_EQ(v.image().decodesInView(), inView);
    EXPECT_EQ(v.image().prefetcher().decodes(), aheadCount);
}

TEST(DecodingAhead, ClosingTheWindowWhileADecodeRunsEndsTheWorker) {
    // Big pictures in flat colours: quick to write, long enough to decode that the window is
    // closed while the worker is inside one.
    // More of them than are decoded ahead from the first record.
    std::vector<std::optional<Bytes>> pictures;
    for (int n = 1; n <= 8; ++n)
        pictures.push_back(fixtures::qtFile(numbered(n, 3000, 2000), "png"));
    Database db(pictures);
    for (int pass = 0; pass < 3; ++pass) {
        auto v = std::make_unique<Viewer>(db.path, true);
        v->ds().last(); // every record held: the next, the prior, the first and the last
        // Each move starts decoding ahead the records beyond it not yet decoded.
        while (v->image().prefetcher().idle() && !v->ds().bof())
            v->ds().prior();
        EXPECT_FALSE(v->image().prefetcher().idle()) << "a decode ahead was started";
        v.reset(); // closes while the worker decodes; the sanitizers watch what is left
    }
}

TEST(DecodingAhead, FirstLastNextAndPriorAreDecodedBeforeTheyAreShown) {
    std::vector<std::optional<Bytes>> pictures;
    for (int n = 1; n <= 12; ++n)
        pictures.push_back(fixtures::jpegFile(numbered(n)));
    Database db(pictures);
    Viewer v(db.path, true);
    v.ds().last(); // every row fetched, so Last needs no fetching either
    v.settle();
    const struct {
        const char* name;
        std::function<void(TDataSet&)> move;
        int recNo;
    } moves[] = {
        {"prior", [](TDataSet& ds) { ds.prior(); }, 11},
        {"prior", [](TDataSet& ds) { ds.prior(); }, 10},
        {"first", [](TDataSet& ds) { ds.first(); }, 1},
        {"next", [](TDataSet& ds) { ds.next(); }, 2},
        {"last", [](TDataSet& ds) { ds.last(); }, 12},
        {"prior", [](TDataSet& ds) { ds.prior(); }, 11},
        {"first", [](TDataSet& ds) { ds.first(); }, 1},
        {"last", [](TDataSet& ds) { ds.last(); }, 12},
    };
    for (const auto& m : moves) {
        const int before = v.image().decodesInView();
        m.move(v.ds());
        EXPECT_EQ(v.ds().recNo(), m.recNo) << m.name;
        EXPECT_EQ(v.image().decodesInView(), before) << m.name << " to " << m.recNo;
        ASSERT_NE(v.image().picture(), nullptr);
        EXPECT_EQ(v.image().picture()->width(), numbered(m.recNo).width()) << m.name;
        v.settle();
    }
}

TEST(DecodingAhead, NextAcrossAPacketIsDecodedBeforeItIsShown) {
    // At the last record fetched the next one is not held yet: its bytes are read ahead of the
    // fetch and decoded, and Next finds that decode. Rows read ahead under a key and without.
    for (const char* schema :
         {fixtures::kImageTableSql,
          "CREATE TABLE tblImageData (keyImage INTEGER, ImageType INTEGER, ImageData BLOB)"}) {
        SCOPED_TRACE(schema);
        std::vector<std::optional<Bytes>> pictures;
        for (int n = 1; n <= 25; ++n)
            pictures.push_back(fixtures::jpegFile(numbered(n)));
        Database db(pictures, schema);
        Viewer v(db.path, true);
        for (const int last : {10, 20}) {
            v.ds().moveTo(last);
            v.settle();
            ASSERT_EQ(v.ds().recordCount(), last);
            ASSERT_FALSE(v.ds().allFetched());
            ASSERT_TRUE(v.image().prefetcher().idle()); // nothing left decoding at the click
            const int inView = v.image().decodesInView();
            v.ds().next();
            EXPECT_EQ(v.image().decodesInView(), inView) << "Next from " << last;
            ASSERT_NE(v.image().picture(), nullptr);
            EXPECT_EQ(v.image().picture()->width(), numbered(last + 1).width());
            EXPECT_EQ(v.ds().recordCount(), std::min(last + 10, 25));
        }
    }
}

TEST(DecodingAhead, PicturesKeptStayWithinTheBudgetHoweverFastNextIsPressed) {
    // Moves queued faster than the window paints: nothing is decoded ahead between them, and
    // every picture decoded on the spot is charged as it is kept.
    std::vector<std::optional<Bytes>> pictures;
    for (int n = 1; n <= 25; ++n)
        pictures.push_back(fixtures::jpegFile(numbered(n, 900, 700)));
    Database db(pictures);
    Viewer v(db.path, true);
    constexpr std::size_t budget = 12u << 20; // about two pictures at this view's size
    v.image().prefetcher().setBudget(budget);
    for (int n = 2; n <= 25; ++n) {
        v.ds().next();
        EXPECT_LE(v.image().prefetcher().chargedBytes(), budget) << "at record " << n;
    }
    v.settle();
    EXPECT_LE(v.image().prefetcher().chargedBytes(), budget);
    EXPECT_EQ(v.ds().recNo(), 25);
    EXPECT_EQ(v.image().picture()->width(), numbered(25, 900).width());
}

TEST(DecodingAhead, MovesFasterThanPaintingFindTheirPicturesDecodedAheadAndReportAsEver) {
    // Next pressed again before the picture is painted, over records each with its own picture
    // (a NULL and failing ones among them): every move shows and reports what the view that
    // decodes on the spot does, while the records ahead of it are already being decoded, as
    // many of them as are decoded at once.
    std::vector<std::optional<Bytes>> pictures;
    for (int n = 1; n <= 10; ++n) {
        if (n == 4)
            pictures.push_back(std::nullopt);
        else if (n == 5 || n == 8)
            pictures.push_back(fixtures::withHeader("png", fixtures::jpegFile(numbered(n))));
        else
            pictures.push_back(fixtures::jpegFile(numbered(n, 900, 700)));
    }
    Database db(pictures);
    Viewer plain(db.path, false);
    Viewer ahead(db.path, true);
    ahead.image().prefetcher().setWorkers(2);
    TDataSet& ds = ahead.ds();
    const TField& field = ds.fieldByName("ImageData");
    const auto wanted = [&](int recNo) {
        const TSharedPictureBytes bytes = ds.heldBlob(field, recNo);
        return !bytes || ahead.image().prefetcher().holds(bytes);
    };
    for (int recNo = 2; recNo <= 10; ++recNo) {
        plain.events.clear();
        ahead.events.clear();
        const std::string plainError = attempt([&] { plain.ds().next(); });
        const std::string aheadError = attempt([&] { ds.next(); });
        ASSERT_EQ(ds.recNo(), recNo);
        EXPECT_EQ(aheadError, plainError) << recNo;
        EXPECT_EQ(aheadError.empty(), recNo != 5 && recNo != 8) << recNo;
        EXPECT_EQ(ahead.events, plain.events) << recNo;
        ASSERT_EQ(ahead.image().picture() != nullptr, plain.image().picture() != nullptr) << recNo;
        if (plain.image().picture())
            EXPECT_EQ(ahead.image().picture()->size(), plain.image().picture()->size()) << recNo;
        EXPECT_EQ(ahead.image().grab().toImage(), plain.image().grab().toImage()) << recNo;
        // Before anything is painted, the records the next moves bring are on their way.
        for (const int further : {recNo + 1, recNo + 2})
            if (further <= ds.recordCount())
                EXPECT_TRUE(wanted(further)) << "at " << recNo << ", record " << further;
    }
    ahead.settle();
    EXPECT_LE(ahead.image().prefetcher().chargedBytes(), ahead.image().prefetcher().budget());
}

namespace {

const TPaintTarget kTarget{QSize(639, 480), 1, true};

TSharedPictureBytes shared(const Bytes& bytes) {
    return std::make_shared<const TPictureBytes>(bytes);
}

// A PNG of 4001 x 3000 with detail in every row: 46 MiB of pixels, and a decode long enough to
// be caught at work.
const Bytes& largePng() {
    static const Bytes bytes = [] {
        QImage image = numbered(1, 4000, 3000);
        for (int y = 0; y < image.height(); y += 2)
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), (y * 7) % image.width(),
                        qRgb(y % 256, 40, 200));
        return fixtures::qtFile(image, "png");
    }();
    return bytes;
}

struct Prefetcher {
    TDecodeBuffers buffers;
    TPicturePrefetcher p;
    explicit Prefetcher(int workers = 1) : p(buffers, workers) { p.setTarget(kTarget); }
    /// Keeps the view's own decode of `bytes`, as the view does on the spot.
    void show(const TSharedPictureBytes& bytes) { p.keep(bytes, decodeForView(bytes, kTarget)); }
    bool holds(const TSharedPictureBytes& bytes) {
        const std::optional<TViewPicture> found = p.find(bytes);
        return found && found->picture;
    }
    void waitUntilDecoding() {
        while (!p.decoding() && !p.idle())
            std::this_thread::yield();
    }
};

} // namespace

TEST(PictureBudget, WhatCannotBeKeptIsNotDecodedAheadAndWhatIsDecodedIsFound) {
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    const auto large = shared(largePng());
    {
        Prefetcher f;
        f.p.setBudget(20u << 20);
        f.show(current);
        f.p.prefetch(current, {large});
        f.p.waitUntilIdle();
        EXPECT_EQ(f.p.decodes(), 0) << "decided from its header: it would not be kept";
        EXPECT_FALSE(f.p.find(large));
    }
    {
        Prefetcher f;
        f.show(current);
        f.p.prefetch(current, {large});
        f.p.waitUntilIdle();
        EXPECT_EQ(f.p.decodes(), 1);
        const std::optional<TViewPicture> found = f.p.find(large);
        ASSERT_TRUE(found && found->picture) << "decoded ahead, kept, found: never decoded twice";
        EXPECT_EQ(found->picture->size(), QSize(4001, 3000));
        EXPECT_EQ(f.p.decodes(), 1);
        EXPECT_LE(f.p.chargedBytes(), f.p.budget());
    }
}

TEST(PictureBudget, ARunningDecodeIsWaitedForAndHandedOverEvenWhenTooLargeToKeep) {
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    for (const bool shrink : {false, true}) {
        SCOPED_TRACE(shrink ? "budget lowered while it decodes" : "within the budget");
        Prefetcher f;
        f.show(current);
        const auto large = shared(largePng());
        f.p.prefetch(current, {large});
        f.waitUntilDecoding();
        if (shrink)
            f.p.setBudget(1u << 20);
        const std::optional<TViewPicture> found = f.p.find(large);
        ASSERT_TRUE(found && found->picture) << "the view takes the decode ahead, not its own";
        EXPECT_EQ(found->picture->size(), QSize(4001, 3000));
        EXPECT_EQ(f.p.decodes(), 1);
    }
}

TEST(PictureBudget, TheLeastRecentlyShownGoFirst) {
    Prefetcher f;
    std::vector<TSharedPictureBytes> pictures;
    for (int n = 1; n <= 4; ++n)
        pictures.push_back(shared(fixtures::jpegFile(numbered(n, 800, 600))));
    f.show(pictures[0]);
    const std::size_t one = f.p.chargedBytes();
    f.p.setBudget(one * 7 / 2); // three of them
    f.show(pictures[1]);
    EXPECT_TRUE(f.holds(pictures[0])); // shown again: the most recent
    f.show(pictures[2]);
    f.show(pictures[3]);
    EXPECT_LE(f.p.chargedBytes(), f.p.budget());
    EXPECT_FALSE(f.holds(pictures[1])) << "least recently shown";
    EXPECT_TRUE(f.holds(pictures[0])) << "kept first, shown since";
    EXPECT_TRUE(f.holds(pictures[2]));
    EXPECT_TRUE(f.holds(pictures[3]));
    // Beyond the budget alone, the shown picture still stays: the view holds it anyway.
    f.p.setBudget(1);
    EXPECT_TRUE(f.holds(pictures[3]));
    EXPECT_FALSE(f.holds(pictures[2]));
}

TEST(PictureBudget, StoppingCancelsTheDecodeInHandAndStartsNoOther) {
    // Several tries, in case one decode ends before it is caught at work; a decoder that is
    // never told to stop finishes every time.
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    bool cancelledInTheDecoder = false;
    for (int attempt = 0; attempt < 3 && !cancelledInTheDecoder; ++attempt) {
        Prefetcher f;
        f.show(current);
        const auto first = shared(largePng());
        const auto second = shared(largePng());
        f.p.setBudget(std::size_t{1} << 30);
        f.p.prefetch(current, {first, second});
        f.waitUntilDecoding();
        f.p.stop();
        EXPECT_EQ(f.p.decodes() + f.p.cancelledDecodes(), 1) << "the queue is dropped";
        cancelledInTheDecoder = f.p.cancelledDecodes() == 1;
        EXPECT_TRUE(f.p.idle());
        f.p.prefetch(current, {second});
        EXPECT_TRUE(f.p.idle()) << "nothing decoded ahead once stopped";
    }
    EXPECT_TRUE(cancelledInTheDecoder);
}

TEST(PictureBudget, AWaitForTheDecodeInHandIsTheCallersAndGivingUpCancelsIt) {
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    // Woken by the worker once a decode ends, the wait asks whether its decode is ready.
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    const auto waitFor = [&](const std::function<bool()>& ready) {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return ready(); });
        return true;
    };
    {
        Prefetcher f;
        f.p.setOnFinished([&] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        });
        f.show(current);
        const auto large = shared(largePng());
        f.p.prefetch(current, {large});
        f.waitUntilDecoding();
        int asked = 0;
        const std::optional<TViewPicture> found = f.p.find(large, [&](const auto& ready) {
            ++asked;
            return waitFor(ready);
        });
        ASSERT_TRUE(found && found->picture) << "the decode ahead, waited for by the caller";
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(f.p.decodes(), 1);
        std::lock_guard lock(mutex);
        EXPECT_GE(wakes, 1);
    }
    // A caller that gives up (the window closes) gets the cancel, and the decode stops.
    bool cancelledInTheDecoder = false;
    for (int attempt = 0; attempt < 3 && !cancelledInTheDecoder; ++attempt) {
        Prefetcher f;
        f.show(current);
        const auto large = shared(largePng());
        f.p.prefetch(current, {large});
        f.waitUntilDecoding();
        const std::optional<TViewPicture> found =
            f.p.find(large, [](const auto&) { return false; });
        ASSERT_TRUE(found && found->error && !found->picture);
        EXPECT_THROW(std::rethrow_exception(found->error), EDecodeCancelled);
        f.p.waitUntilIdle();
        cancelledInTheDecoder = f.p.cancelledDecodes() == 1;
        EXPECT_EQ(f.p.decodes() + f.p.cancelledDecodes(), 1);
    }
    EXPECT_TRUE(cancelledInTheDecoder);
}

TEST(PictureBudget, PicturesAheadAreDecodedSideBySideAndEachIsFound) {
    // Two workers: the second picture is decoded while the first still is. Several tries, in
    // case a decode ends before the other is caught at work.
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    bool sideBySide = false;
    for (int attempt = 0; attempt < 3 && !sideBySide; ++attempt) {
        Prefetcher f(2);
        f.show(current);
        const auto first = shared(largePng());
        const auto second = shared(largePng());
        f.p.setBudget(std::size_t{1} << 30);
        f.p.prefetch(current, {first, second});
        while (f.p.decodingNow() < 2 && f.p.decodes() == 0)
            std::this_thread::yield();
        sideBySide = f.p.decodingNow() == 2 && f.p.decodes() == 0;
        f.p.waitUntilIdle();
        EXPECT_EQ(f.p.decodes(), 2);
        for (const auto& bytes : {first, second}) {
            const std::optional<TViewPicture> found = f.p.find(bytes);
            ASSERT_TRUE(found && found->picture);
            EXPECT_EQ(found->picture->size(), QSize(4001, 3000));
        }
        EXPECT_EQ(f.p.decodes(), 2) << "each found, none decoded twice";
    }
    EXPECT_TRUE(sideBySide);
}

TEST(PictureBudget, AProgressiveDecodeAheadIsChargedTheCoefficientsItHoldsWhileDecoding) {
    // 2000 x 1500, progressive: about 5 MiB once decoded for the view, 9 MiB more of
    // coefficients while it decodes.
    const auto current = shared(fixtures::jpegFile(numbered(2)));
    const auto progressive =
        shared(fixtures::jpegFile(fixtures::patternImage(2000, 1500), {.progressive = true}));
    for (const std::size_t budget : {std::size_t{10} << 20, std::size_t{40} << 20}) {
        Prefetcher f;
        f.p.setBudget(budget);
        f.show(current);
        f.p.prefetch(current, {progressive});
        f.p.waitUntilIdle();
        EXPECT_EQ(f.p.decodes(), budget > (20u << 20) ? 1 : 0) << (budget >> 20) << " MiB";
        EXPECT_LE(f.p.chargedBytes(), f.p.budget());
    }
}
