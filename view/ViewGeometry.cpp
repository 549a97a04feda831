/*
 * Pure arithmetic for placing and zooming a picture in a view, with no state kept between calls.
 */
#include "view/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace blobview {

QRectF fittedRect(QSizeF picture, QSizeF view) {
    if (picture.isEmpty() || view.isEmpty())
        return {};
    const QSizeF size = picture.scaled(view, Qt::KeepAspectRatio);
    return {QPointF((view.width() - size.width()) / 2, (view.height() - size.height()) / 2), size};
}

double steppedZoom(double zoom, int steps) {
    // The clamp comes after the multiplication: one step up from 30 gives 37.5, which becomes 32.
    return std::clamp(zoom * std::pow(kZoomStep, steps), kMinZoom, kMaxZoom);
}

QPointF clampedOffset(QPointF offset, QSizeF scaled, QSizeF view) {
    const auto axis = [](double at, double length, double room) {
        // Length 300 in room 200 keeps the offset within -100 to 0; length 100 gives 50 whatever
        // the offset was. Testing the length first keeps the clamp's lower bound from exceeding
        // its upper one.
        return length <= room ? (room - length) / 2 : std::clamp(at, room - length, 0.0);
    };
    return {axis(offset.x(), scaled.width(), view.width()),
            axis(offset.y(), scaled.height(), view.height())};
}

QPointF zoomedOffset(QPointF offset, double oldZoom, double newZoom, QPointF anchor) {
    // With offset 0, anchor 100 and zoom 1 to 2 the result is -100, so picture point 100 is drawn
    // at -100 + 200 = 100 again. `oldZoom` must not be zero.
    return anchor - (anchor - offset) * (newZoom / oldZoom);
}

} // namespace blobview
