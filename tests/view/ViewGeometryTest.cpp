// Where a picture view puts the picture in Fit and Zoom.

#include "view/ViewGeometry.h"

#include <gtest/gtest.h>

using namespace blobview;

TEST(ViewGeometry, FitKeepsTheAspectRatioAndCentres) {
    struct Case {
        const char* label;
        QSizeF picture, view;
        QRectF expected;
    } cases[] = {
        {"portrait", {480, 640}, {639, 480}, {139.5, 0, 360, 480}},
        {"landscape", {800, 400}, {639, 480}, {0, 80.25, 639, 319.5}},
        {"tile, enlarged", {256, 256}, {639, 480}, {79.5, 0, 480, 480}},
        {"same shape", {1278, 960}, {639, 480}, {0, 0, 639, 480}},
        {"no picture", {0, 0}, {639, 480}, {}},
        {"no view", {10, 10}, {0, 480}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fittedRect(c.picture, c.view), c.expected) << c.label;
}

TEST(ViewGeometry, ZoomStepsStayWithinTheirLimits) {
    EXPECT_DOUBLE_EQ(steppedZoom(1, 1), kZoomStep);
    EXPECT_DOUBLE_EQ(steppedZoom(1, -2), 1 / (kZoomStep * kZoomStep));
    EXPECT_DOUBLE_EQ(steppedZoom(30, 5), kMaxZoom);
    EXPECT_DOUBLE_EQ(steppedZoom(kMinZoom, -1), kMinZoom);
}

TEST(ViewGeometry, AZoomedPictureIsCentredOrKeptAtTheEdges) {
    const QSizeF view(100, 80);
    // Smaller than the view: centred whatever the offset.
    EXPECT_EQ(clampedOffset({-500, 900}, {50, 40}, view), QPointF(25, 20));
    // Larger: moved no further than to an edge.
    EXPECT_EQ(clampedOffset({10, 10}, {300, 200}, view), QPointF(0, 0));
    EXPECT_EQ(clampedOffset({-1000, -1000}, {300, 200}, view), QPointF(-200, -120));
    EXPECT_EQ(clampedOffset({-50, -30}, {300, 200}, view), QPointF(-50, -30));
    // Larger along one axis only.
    EXPECT_EQ(clampedOffset({-500, -7}, {300, 40}, view), QPointF(-200, 20));
}

TEST(ViewGeometry, ZoomKeepsThePointUnderTheAnchor) {
    const QPointF offset(-40, 10), anchor(30, 25);
    const double from = 2, to = 5;
    const QPointF pictureAt = (anchor - offset) / from; // the picture's point under the anchor
    const QPointF zoomed = zoomedOffset(offset, from, to, anchor);
    EXPECT_EQ(zoomed + pictureAt * to, anchor);
}
