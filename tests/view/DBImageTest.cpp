/*
 * Checks how a picture view shows the image field of the current record, working from real files
 * on disk. Each test encodes generated images, has the local database type write them to a
 * temporary database, opens a window on it and then looks at the view's picture object, its
 * grabbed pixels or the errors raised. Moves, edits and cancels go through the record set or the
 * navigator buttons, and the view is expected to follow without being told. Scaling is judged by
 * comparing the grabbed view with a reference average computed here, independently of the view's
 * own scaler.
 */
#include "ViewHarness.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "support/FixturePictures.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

using namespace harness;
using fixtures::Bytes;

namespace {

// Four quadrants in four colours, so stretching can be seen at the edges.
QImage quadrants(int w, int h) {
    // The image starts with undefined pixels, so the four rectangles must cover it completely. The
    // right and bottom ones take w - w / 2 and h - h / 2 for that reason: a width of 5 splits into
    // 2 and 3, leaving no unpainted column.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

/// Random pixels from `seed`, opaque.
QImage noise(int w, int h, unsigned seed) {
    QImage image(w, h, QImage::Format_RGB32);
    // The generator's sequence is fixed by the C++ standard, so a given seed yields the same
    // picture on every run and platform, and a failure can be repeated.
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = 0xff000000u | (random() & 0xffffffu);
    }
    return image;
}

/// Each target pixel the exact mean of the source area it covers: what a smooth shrink
/// should come close to.
QImage areaAverage(const QImage& source, QSize target) {
    // The loops below read each scan line as 32-bit pixels, so 1-bit and indexed pictures have to
    // be converted first.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    // Source pixels per target pixel, usually not whole: 3000 columns shown on 639 give about
    // 4.69, so neighbouring target pixels share a source column.
    const double sx = double(rgb.width()) / target.width();
    const double sy = double(rgb.height()) / target.height();
    QImage out(target, QImage::Format_RGB32);
    for (int y = 0; y < target.height(); ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (int x = 0; x < target.width(); ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double sum[3] = {}, area = 0;
            // Rounding up includes the last, partly covered row. The limit to the image height
            // keeps a rounding error in y1 from leading past the last scan line.
            for (int j = int(y0); j < std::min(int(std::ceil(y1)), rgb.height()); ++j) {
                // The part of row j that lies between y0 and y1. With 2000 rows on 480, sy is
                // about 4.167: target row 0 takes source rows 0 to 3 whole and 0.167 of row 4, and
                // target row 1 takes the remaining 0.833 of row 4.
                const double wy = std::min(y1, j + 1.0) - std::max(y0, double(j));
                const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(j));
                for (int i = int(x0); i < std::min(int(std::ceil(x1)), rgb.width()); ++i) {
                    const double weight = wy * (std::min(x1, i + 1.0) - std::max(x0, double(i)));
                    sum[0] += weight * qRed(row[i]);
                    sum[1] += weight * qGreen(row[i]);
                    sum[2] += weight * qBlue(row[i]);
                    area += weight;
                }
            }
            // Dividing by the weights actually added, not by sx * sy, keeps the mean right even
            // where the limits above cut a strip off.
            out.setPixel(x, y,
                         qRgb(qRound(sum[0] / area), qRound(sum[1] / area), qRound(sum[2] / area)));
        }
    }
    return out;
}

struct Difference {
    double mean = 0; // over every channel of every pixel
    int maximum = 0;
};

Difference difference(const QImage& a, const QImage& b) {
    // A fatal assertion cannot be used in a function that returns a value, so the comparison goes
    // on after a size mismatch. The loops therefore stay within the part both images have.
    EXPECT_EQ(a.size(), b.size());
    Difference d;
    std::int64_t total = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int delta :
                 {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                total += std::abs(delta);
                d.maximum = std::max(d.maximum, std::abs(delta));
            }
        }
    d.mean = double(total) / (3.0 * a.width() * a.height());
    return d;
}

struct Database {
    // Must stay declared before the path, whose initialiser uses it; members are initialised in
    // declaration order.
    fixtures::TempDir dir;
    std::filesystem::path path = dir / "images.db";
    explicit Database(const std::vector<std::optional<Bytes>>& pictures) {
        std::vector<fixtures::ImageRow> rows;
        // Keys count up from 1 in the order given, so the first picture belongs to record 1. The
        // tests count on this when they compare recNo(). An empty optional stands for a NULL
        // field.
        int key = 1;
        for (const auto& p : pictures)
            rows.push_back({key++, 0, p});
        fixtures::writeImageDatabase(path, rows);
    }
};

} // namespace

TEST(PictureView, StretchesEveryPictureOverTheWholeView) {
    // One picture smaller than the view and one larger, so both enlarging and shrinking are
    // covered. Neither has the view's proportions, so a scaler that kept the aspect ratio would
    // leave some probes uncovered.
    for (QSize size : {QSize(100, 50), QSize(3000, 2000)}) {
        Database db({fixtures::qtFile(quadrants(size.width(), size.height()), "png")});
        Window w(definitionFor(db.path, true, false));
        ASSERT_NE(w.image().picture(), nullptr);
        // Stretching affects only what is painted; the picture object keeps its own size.
        EXPECT_EQ(w.image().picture()->size(), size);
        QImage shown = w.image().grab().toImage();
        // Fatal, because the probes below are fixed positions that reach column 638 and row 479,
        // the last ones of this size.
        ASSERT_EQ(shown.size(), QSize(639, 480));
        // The corners and the middle of each quadrant: the whole picture covers the whole view.
        const struct {
            QPoint at;
            QColor colour;
        } probes[] = {{{0, 0}, Qt::red},        {{638, 0}, Qt::green},   {{0, 479}, Qt::blue},
                      {{638, 479}, Qt::yellow}, {{160, 120}, Qt::red},   {{480, 120}, Qt::green},
                      {{160, 360}, Qt::blue},   {{480, 360}, Qt::yellow}};
        for (const auto& probe : probes)
            EXPECT_TRUE(fixtures::colourNear(shown.pixelColor(probe.at), probe.colour, 2))
                << size.width() << "x" << size.height() << " at " << probe.at.x() << ","
                << probe.at.y() << " is " << shown.pixelColor(probe.at).name().toStdString();
    }
}

TEST(PictureView, ShrinksPicturesLikeAnAreaAverageWhateverTheirPixelFormat) {
    // Detailed pictures, so a scaler that skips or samples pixels (nearest neighbour, or no
    // filtering of 1-bit and indexed rasters) lands far from the area average.
    QImage photo = noise(3000, 2000, 0);
    // The reduced pictures are kept because the reference average is taken from them and not from
    // the noise they came from. Colours lost in the conversion therefore don't count as scaling
    // errors.
    QImage bits = noise(1500, 1100, 1).convertToFormat(QImage::Format_Mono);
    QImage indexed = noise(2000, 1500, 2).convertToFormat(QImage::Format_Indexed8);
    const struct {
        const char* label;
        QImage picture;
        Bytes file;
    } cases[] = {
        {"RGB PNG", photo, fixtures::qtFile(photo, "png")},
        {"1-bit BMP", bits, fixtures::qtFile(bits, "bmp")},
        {"indexed GIF", indexed, fixtures::gifFile(indexed)},
    };
    for (const auto& c : cases) {
        Database db({c.file});
        Window w(definitionFor(db.path, true, false));
        ASSERT_NE(w.image().picture(), nullptr) << c.label;
        const Difference d =
            difference(w.image().grab().toImage(), areaAverage(c.picture, QSize(639, 480)));
        // The two limits catch different faults. A general shift shows in the mean, while one bad
        // pixel would vanish among the 639 * 480 * 3 = 920160 channel values and shows only in the
        // maximum.
        EXPECT_LE(d.mean, 1.0) << c.label << ": mean difference";
        EXPECT_LE(d.maximum, 4) << c.label << ": largest difference";
    }
}

TEST(PictureView, OneBitPagesShrinkToEvenGrey) {
    // One-pixel stripes at twice the view's size: every shown pixel averages a black and a
    // white line, in each 1-bit format the field may hold.
    for (const bool across : {false, true}) {
        QImage page(2 * 639, 2 * 480, QImage::Format_Mono);
        // In a 1-bit image setPixel takes an index into the colour table, not a colour: 0 is black
        // and 1 is white by default. Odd rows or odd columns become white, depending on the
        // direction.
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, ((across ? y : x) % 2) ? 1u : 0u);
        const std::pair<const char*, Bytes> files[] = {
            {"png", fixtures::qtFile(page, "png")},
            {"bmp", fixtures::qtFile(page, "bmp")},
            {"pbm", fixtures::qtFile(page, "pbm")},
            {"tiff", fixtures::qtFile(page, "tiff")},
        };
        for (const auto& [label, file] : files) {
            const QImage stored = QImage::fromData(file.data(), static_cast<int>(file.size()));
            // An image writer might store the page at a greater depth, and the test would then
            // pass without touching the 1-bit path.
            ASSERT_EQ(stored.depth(), 1) << label << ": the fixture is not a 1-bit file";
            Database db({file});
            Window w(definitionFor(db.path, true, false));
            ASSERT_NE(w.image().picture(), nullptr) << label;
            const QImage shown = w.image().grab().toImage();
            int darkest = 255, lightest = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const int grey = qGreen(shown.pixel(x, y));
                    darkest = std::min(darkest, grey);
                    lightest = std::max(lightest, grey);
                }
            // Each shown pixel covers two black and two white source pixels, a mean of 127.5. The
            // range 120 to 136 leaves room for rounding, while a scaler that picks single pixels
            // would give 0 or 255.
            EXPECT_GE(darkest, 120) << label << (across ? " across" : " down");
            EXPECT_LE(lightest, 136) << label << (across ? " across" : " down");
        }
    }
}

TEST(PictureView, AnEmptyViewPaintsNothing) {
    Database db({std::nullopt});
    Window w(definitionFor(db.path, true, false));
    EXPECT_EQ(w.image().picture(), nullptr);
    // The whole form is grabbed, so an empty view has to be indistinguishable from the form's
    // background. The first and last points span 646 - 8 + 1 = 639 by 535 - 56 + 1 = 480 pixels,
    // which is the view's size, so they test opposite corners.
    QImage window = w.form.grab().toImage();
    const QColor background = w.form.palette().color(QPalette::Window);
    for (QPoint at : {QPoint(8, 56), QPoint(300, 300), QPoint(646, 535)})
        EXPECT_EQ(window.pixelColor(at), background) << at.x() << "," << at.y();
}

TEST(PictureView, FieldsThatHoldNoPictureLeaveTheViewEmptySilently) {
    const Bytes png = fixtures::qtFile(quadrants(20, 20), "png");
    const Bytes truncatedPng(png.begin(), png.begin() + png.size() / 2);
    const Bytes ico = fixtures::qtFile(quadrants(16, 16), "ico");
    struct Case {
        const char* name;
        std::optional<Bytes> field;
    } cases[] = {
        {"NULL", std::nullopt},
        {"zero bytes", Bytes{}},
        {"one byte", Bytes{0x89}},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}},
        {"unknown content", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!'}},
        {"truncated png", truncatedPng},
        {"an icon directory whose image is missing", Bytes(ico.begin(), ico.end() - 1)},
        {"an icon directory over junk",
         [&] {
             Bytes junk = ico;
             // An icon file begins with a 6-byte header and a 16-byte entry per image. Overwriting
             // from byte 22 keeps the directory of a one-image icon intact and spoils only the
             // image it points to.
             std::fill(junk.begin() + 22, junk.end(), 0x5a);
             return junk;
         }()},
        {"header naming nothing",
         fixtures::withHeader("jp", fixtures::qtFile(quadrants(8, 8), "jpeg"))},
        {"P7 is no PNM", Bytes{'P', '7', '\n', '1', ' ', '1', '\n'}},
    };
    for (const Case& c : cases) {
        // A good picture first, so that moving to the case has something to discard.
        Database db({png, c.field});
        Window w(definitionFor(db.path, true, false));
        ASSERT_NE(w.image().picture(), nullptr) << c.name;
        // The move must not throw here, unlike a field whose header names a known format that then
        // fails to decode; that case is tested separately.
        EXPECT_NO_THROW(w.dataSet().next()) << c.name;
        EXPECT_EQ(w.dataSet().recNo(), 2) << c.name;
        EXPECT_EQ(w.image().picture(), nullptr) << c.name;
    }
    // The counterpart to the two damaged icons above: the same bytes undamaged do show, so it is
    // the damage that leaves the view empty there.
    for (const Bytes& field : {fixtures::withHeader("ico", ico), ico}) {
        Database db({png, field});
        Window w(definitionFor(db.path, true, false));
        w.dataSet().next();
        ASSERT_NE(w.image().picture(), nullptr) << "the icon is shown, with or without a header";
        EXPECT_EQ(w.image().picture()->format().kind, TPictureKind::Icon);
    }
}

TEST(PictureView, AHeaderNamedFormatThatFailsToDecodeIsReportedAndTheMoveStands) {
    const Bytes jpeg = fixtures::qtFile(quadrants(20, 20), "jpeg");
    // All three records hold the same decodable JPEG; only the header naming another format makes
    // the middle one fail. The good record after it shows that the failure does not stick to the
    // view.
    Database db({jpeg, fixtures::withHeader("png", jpeg), jpeg});
    Window w(definitionFor(db.path, true, false));
    EXPECT_THROW(w.dataSet().next(), EInvalidGraphic);
    EXPECT_EQ(w.dataSet().recNo(), 2);
    EXPECT_EQ(w.image().picture(), nullptr);
    EXPECT_NO_THROW(w.dataSet().next());
    EXPECT_EQ(w.dataSet().recNo(), 3);
    EXPECT_NE(w.image().picture(), nullptr);
}

// The view fails to show the edited record again when the edit is cancelled on the way to
// another record: the cancel stands and the operation that left the edit does not happen.
// Where the failure is the new record's own picture, the move stands.
TEST(PictureView, AFailureOfTheCancelBeforeAnOperationStopsIt) {
    using K = TDBNavButtonType;
    const Bytes jpeg = fixtures::qtFile(quadrants(20, 20), "jpeg");
    // Only record 2 fails to show. Five records leave room for the extra move at the end of each
    // case, which goes as far as record 5 when a case ends on 4.
    Database db({jpeg, fixtures::withHeader("png", jpeg), jpeg, jpeg, jpeg});
    // Starting from record 2, the cancel shows the failing record again, so the button's own
    // operation is dropped and the position stays at 2. Starting from 1 or 3, the cancel succeeds
    // and the move happens; landing on 2 then reports that record's own picture.
    const struct {
        const char* name;
        int from; // the record edited
        K button;
        int recNo; // afterwards
        TDataSetState state;
        bool reported;
    } cases[] = {
        {"next", 2, K::nbNext, 2, TDataSetState::dsBrowse, true},
        {"prior", 2, K::nbPrior, 2, TDataSetState::dsBrowse, true},
        {"first", 2, K::nbFirst, 2, TDataSetState::dsBrowse, true},
        {"last", 2, K::nbLast, 2, TDataSetState::dsBrowse, true},
        {"insert", 2, K::nbInsert, 2, TDataSetState::dsBrowse, true},
        {"refresh", 2, K::nbRefresh, 2, TDataSetState::dsBrowse, true},
        {"cancel itself", 2, K::nbCancel, 2, TDataSetState::dsBrowse, true},
        {"next onto the failing record", 1, K::nbNext, 2, TDataSetState::dsBrowse, true},
        {"prior onto the failing record", 3, K::nbPrior, 2, TDataSetState::dsBrowse, true},
        {"next from a good record", 3, K::nbNext, 4, TDataSetState::dsBrowse, false},
    };
    std::vector<std::string> reported;
    // A direct call to next() throws to its caller, but a failure during a button click arrives at
    // this handler, so the errors are collected here and counted.
    setErrorHandler([&](std::exception_ptr e) { reported.push_back(describeError(e)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(definitionFor(db.path));
        w.form.show();
        const auto click = [&](K kind) {
            // A disabled button ignores clicks, which would otherwise look like an operation that
            // was stopped.
            ASSERT_TRUE(w.navigator().button(kind)->isEnabled());
            QTest::mouseClick(w.navigator().button(kind), Qt::LeftButton);
        };
        while (w.dataSet().recNo() < c.from)
            click(K::nbNext);
        // Walking to record 3 passes the failing record 2 and reports it, so those errors are
        // dropped before counting starts.
        reported.clear();
        click(K::nbEdit);
        // Starting an edit shows the record again, so record 2 reports its picture once more at
        // this point. The list is then cleared, so that the later count covers the tested button
        // alone.
        EXPECT_EQ(reported.size(), c.from == 2 ? 1u : 0u) << "the edited record shown again";
        reported.clear();
        click(c.button);
        EXPECT_EQ(w.dataSet().recNo(), c.recNo);
        EXPECT_EQ(w.dataSet().state(), c.state);
        // Fatal, since the first entry is read next.
        ASSERT_EQ(reported.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(reported[0].rfind("EInvalidGraphic: ", 0), 0u) << reported[0];
        }
        EXPECT_EQ(w.image().picture() != nullptr, c.recNo != 2);
        // The next move goes on from there.
        reported.clear();
        click(K::nbNext);
        EXPECT_EQ(w.dataSet().recNo(), c.recNo + 1);
        EXPECT_TRUE(reported.empty());
    }
    // The handler refers to the local list of errors, which ends with this function.
    setErrorHandler({});
}

TEST(PictureView, FollowsTheRecordSet) {
    Database db(
        {fixtures::qtFile(quadrants(10, 10), "png"), fixtures::qtFile(quadrants(30, 20), "png")});
    Window w(definitionFor(db.path, true, false));
    TDataSet& ds = w.dataSet();
    const TPicture* first = w.image().picture();
    ASSERT_NE(first, nullptr);

    ds.next();
    ASSERT_NE(w.image().picture(), nullptr);
    EXPECT_EQ(w.image().picture()->size(), QSize(30, 20));
    ds.prior();
    ASSERT_NE(w.image().picture(), nullptr);
    EXPECT_EQ(w.image().picture()->size(), QSize(10, 10)); // decoded again, no cache

    ds.insert(); // the new record's field is NULL
    EXPECT_EQ(w.image().picture(), nullptr);
    ds.cancel();
    ASSERT_NE(w.image().picture(), nullptr);
    EXPECT_EQ(w.image().picture()->size(), QSize(10, 10));

    ds.edit();
    // Taken after edit(), because starting an edit shows the record again and may replace the
    // picture object. From here on, an unchanged pointer means the write to the other field did
    // not reload it.
    const TPicture* beforeWrite = w.image().picture();
    ds.setValue(ds.fieldByName("keyImage"), std::int32_t(99)); // another field: no reload
    EXPECT_EQ(w.image().picture(), beforeWrite);
    Bytes bigger = fixtures::qtFile(quadrants(50, 40), "png");
    // Writing the picture field itself refreshes the view at once, while the edit is still open
    // and nothing has been posted.
    ds.setValue(ds.fieldByName("imagedata"), std::make_shared<const TBytes>(bigger));
    ASSERT_NE(w.image().picture(), nullptr);
    EXPECT_EQ(w.image().picture()->size(), QSize(50, 40));
    ds.cancel(); // the written value is dropped
    ASSERT_NE(w.image().picture(), nullptr);
    EXPECT_EQ(w.image().picture()->size(), QSize(10, 10));

    ds.close();
    EXPECT_EQ(w.image().picture(), nullptr);
}

TEST(PictureView, AMissingFieldIsTheRecordSetsError) {
    Database db({std::nullopt});
    // The error comes out of the window's construction. It is caught by hand because its exact
    // text is compared, including the record set's name and the field name as given.
    try {
        Window w(definitionFor(db.path, true, false, "Picture"));
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "SQLQImageTable : Field not found : \"Picture\"");
    }
}

TEST(PictureView, OnlyALeftDoubleClickRaisesOnDblClickAndNothingTakesFocus) {
    Database db({std::nullopt});
    Window w(definitionFor(db.path, true, false));
    w.form.show();
    QTest::mouseDClick(&w.image(), Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseDClick(&w.image(), Qt::MiddleButton, {}, QPoint(10, 10));
    // The counter is cumulative, so checking for 0 here shows that the 1 expected below comes from
    // the left button alone.
    EXPECT_EQ(w.form.doubleClicks, 0);
    QTest::mouseDClick(&w.image(), Qt::LeftButton, {}, QPoint(600, 400)); // empty view too
    EXPECT_EQ(w.form.doubleClicks, 1);
    EXPECT_EQ(w.image().focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(w.image().acceptDrops());
}

TEST(PictureView, ShowsPicturesInColumnsDeclaredAsText) {
    // TEXT is a binary large object kind: the JPEG shows, NULs and all. VARCHAR(100) is a
    // string kind: the view stays empty and says nothing.
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(24, 16));
    for (const auto& [declared, shown] :
         {std::pair{"TEXT", true}, std::pair{"VARCHAR(100)", false}}) {
        fixtures::TempDir dir;
        // Both records hold the same JPEG, so only the declared column type can make the outcome
        // differ between the two rounds. The second record is there so that a move can be checked
        // for errors too.
        fixtures::writeImageDatabase(dir / "db", {{1, 0, jpeg}, {2, 0, jpeg}},
                                     std::string("CREATE TABLE tblImageData (keyImage INTEGER, "
                                                 "ImageType INTEGER, ImageData ") +
                                         declared + ")");
        harness::Window w(harness::definitionFor(dir / "db", true, false));
        EXPECT_NO_THROW(w.dataSet().next()) << declared;
        if (!shown) {
            EXPECT_EQ(w.image().picture(), nullptr) << declared;
            continue;
        }
        ASSERT_NE(w.image().picture(), nullptr) << declared;
        const auto source = w.image().picture()->sourceBytes();
        // Comparing every byte shows that the value was not cut at its first NUL, as text handling
        // might do.
        EXPECT_EQ(Bytes(source.begin(), source.end()), jpeg);
        EXPECT_EQ(w.image().picture()->size(), QSize(24, 16));
    }
}
