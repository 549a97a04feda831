#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace blobview {

/// How a sample scene is painted.
enum class TSceneStyle {
    Shaded,      ///< gradients and smooth edges on an opaque background
    Flat,        ///< few solid colours and hard edges (for palette formats)
    Transparent, ///< half-transparent shapes on a clear background
};

/// The record number in large seven-segment digits, light on a dark plate, fitted into `box`.
void drawRecordNumber(QPainter& painter, const QRectF& box, int number);

/// A picture of shapes and gradients with the record number across its middle and, when tall
/// enough, `caption` along its foot. Colours follow the record number, so neighbouring
/// records look different.
QImage drawScene(int record, QSize size, TSceneStyle style, const QString& caption);

/// A photo-like landscape (sky, sun, ranges of hills, a lake, film grain and a vignette) with
/// the record number in a corner. `seed` varies the hills.
QImage drawLandscape(int record, QSize size, unsigned seed);

} // namespace blobview
