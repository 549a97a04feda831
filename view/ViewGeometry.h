#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace blobview {

/// Smallest and largest zoom of a picture view, and the factor of one zoom step.
inline constexpr double kMinZoom = 1.0 / 32;
inline constexpr double kMaxZoom = 32;
inline constexpr double kZoomStep = 1.25;
/// Past this zoom pixels are drawn as squares, so each stays visible.
inline constexpr double kSmoothZoomLimit = 4;

/// The whole picture at its aspect ratio, as large as `view` allows, centred in it. Empty for
/// an empty picture or view.
QRectF fittedRect(QSizeF picture, QSizeF view);

/// `zoom` taken `steps` zoom steps further (negative: smaller), within kMinZoom-kMaxZoom.
double steppedZoom(double zoom, int steps);

/// Where a picture drawn `scaled` large with its top left at `offset` goes in `view`: centred
/// along an axis where it is smaller than the view, else moved no further than to show its
/// edge at the view's edge.
QPointF clampedOffset(QPointF offset, QSizeF scaled, QSizeF view);

/// The top left of the picture after zooming from `oldZoom` to `newZoom` so that the picture's
/// point under `anchor` stays under it.
QPointF zoomedOffset(QPointF offset, double oldZoom, double newZoom, QPointF anchor);

} // namespace blobview
