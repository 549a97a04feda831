// The picture view's modes in process: where the picture goes, what is decoded, and the view's
// place in its window.

#include "ViewHarness.h"
#include "support/FixturePictures.h"
#include "view/ViewGeometry.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace harness;
using fixtures::Bytes;

namespace {

struct Views {
    fixtures::TempDir dir;
    std::unique_ptr<Window> window;
    explicit Views(const std::vector<Bytes>& pictures) {
        std::vector<fixtures::ImageRow> rows;
        for (std::size_t i = 0; i < pictures.size(); ++i)
            rows.push_back({std::int64_t(i + 1), 0, pictures[i]});
        fixtures::writeImageDatabase(dir / "db", rows);
        window = std::make_unique<Window>(definitionFor(dir / "db"));
        window->form.resize(666, 552);
        window->form.show(); // a hidden window gets its resize events only once shown
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window->form));
    }
    TDBImage& view() { return window->image(); }
};

} // namespace

TEST(ViewMode, FitFollowsTheWindowAndStretchReturnsToItsPlace) {
    Views v({fixtures::qtFile(fixtures::patternImage(480, 640), "png")});
    TDBImage& view = v.view();
    EXPECT_EQ(view.viewMode(), TViewMode::Stretch);
    EXPECT_EQ(view.pictureRect(), QRectF(0, 0, 639, 480));
    view.setViewMode(TViewMode::Fit);
    EXPECT_EQ(view.pictureRect(), QRectF(139.5, 0, 360, 480));
    v.window->form.resize(1000, 800);
    EXPECT_EQ(view.geometry(), QRect(8, 56, 973, 728));
    EXPECT_EQ(view.pictureRect(), fittedRect({480, 640}, {973, 728}));
    view.setViewMode(TViewMode::Stretch);
    EXPECT_EQ(view.geometry(), QRect(8, 56, 639, 480));
    v.window->form.resize(700, 600);
    EXPECT_EQ(view.geometry(), QRect(8, 56, 639, 480)) << "in Stretch the view stays put";
}

TEST(ViewMode, FitDecodesAsStretchDoesAndZoomAtTheScaleItShows) {
    // 4000 x 3000 in a 639 x 480 view: a quarter scale covers it.
    Views v({fixtures::jpegFile(fixtures::patternImage(4000, 3000))});
    TDBImage& view = v.view();
    ASSERT_NE(view.picture(), nullptr);
    const QSize stretched = view.picture()->raster().size();
    EXPECT_EQ(stretched, QSize(1000, 750));
    view.setViewMode(TViewMode::Fit);
    EXPECT_EQ(view.picture()->raster().size(), stretched);
    view.setZoom(1);
    EXPECT_EQ(view.picture()->raster().size(), QSize(4000, 3000));
    // Zoomed out, no more pixels than are shown; zooming in decodes again as far as it needs,
    // about the same point; zooming out further keeps what is there.
    view.setViewMode(TViewMode::Fit);
    view.setZoom(0.25);
    EXPECT_EQ(view.picture()->raster().size(), QSize(1000, 750));
    const QRectF quarter = view.pictureRect();
    view.setZoom(0.5);
    EXPECT_EQ(view.picture()->raster().size(), QSize(2000, 1500));
    EXPECT_EQ(view.pictureRect().center(), quarter.center()) << "zoomed about the view's centre";
    view.setZoom(1.0 / 8);
    EXPECT_EQ(view.picture()->raster().size(), QSize(2000, 1500));
    view.setZoom(2);
    EXPECT_EQ(view.picture()->raster().size(), QSize(4000, 3000));
    // A larger window in Fit needs more pixels than the quarter scale has.
    view.setViewMode(TViewMode::Fit);
    v.window->form.resize(1400, 1100);
    EXPECT_EQ(view.picture()->raster().size(), QSize(2000, 1500));
}

TEST(ViewMode, ZoomKeepsThePointUnderThePointerAndTheEdgesInSight) {
    Views v({fixtures::qtFile(fixtures::patternImage(256, 256), "png")});
    TDBImage& view = v.view();
    view.setZoom(1);
    EXPECT_EQ(view.pictureRect(), QRectF(191.5, 112, 256, 256)); // centred
    // Zooming about a point of the picture keeps that point under it.
    const QPointF anchor(300, 200);
    const QPointF pictureAt = (anchor - view.pictureRect().topLeft()) / 1.0;
    view.setZoom(4, anchor);
    EXPECT_EQ(view.pictureRect().topLeft() + pictureAt * 4, anchor);
    EXPECT_EQ(view.pictureRect().size(), QSizeF(1024, 1024));
    // Steps from Fit start from the scale Fit shows (480 / 256).
    view.setViewMode(TViewMode::Fit);
    view.zoomBy(1);
    EXPECT_DOUBLE_EQ(view.zoom(), 480.0 / 256 * kZoomStep);
    view.zoomBy(-100);
    EXPECT_DOUBLE_EQ(view.zoom(), kMinZoom);
    view.zoomBy(200);
    EXPECT_DOUBLE_EQ(view.zoom(), kMaxZoom);
    // However far it is dragged, an edge of a picture larger than the view stays at the view's.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(&view, QPoint(310, 210));
    QMouseEvent far(QEvent::MouseMove, QPointF(10000, 10000),
                    view.mapToGlobal(QPointF(10000, 10000)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&view, &far);
    EXPECT_EQ(view.pictureRect().topLeft(), QPointF(0, 0));
}
