#pragma once

#include "picture/Orientation.h"
#include "picture/Picture.h"
#include "picture/PictureBytes.h"

#include <QImage>
#include <QSize>
#include <exception>
#include <memory>

namespace blobview {

/// What a picture view paints into: its size in device pixels, its pixel ratio, whether it
/// stretches the picture over itself and whether pictures are turned as their files say.
struct TPaintTarget {
    QSize deviceSize;
    qreal ratio = 1;
    bool stretch = false;
    TOrientationUse orientation = TOrientationUse::Apply;
    bool operator==(const TPaintTarget&) const = default;
};

/// A picture field as a view shows it: the picture (null for none) and its raster prepared
/// for painting, or the error its decoding raised.
struct TViewPicture {
    std::shared_ptr<const TPicture> picture;
    QImage painted;
    std::exception_ptr error;
};

/// The raster a view paints for `picture`: scaled to the target when stretching, else as it is.
/// A null image when there is nothing to draw.
QImage paintedRaster(const TPicture* picture, const TPaintTarget& target);

/// Decodes a picture field for the target. Never throws: a decoding error the view lets through
/// is kept in the result. Safe on any thread: it uses nothing but its arguments.
TViewPicture decodeForView(const TSharedPictureBytes& field, const TPaintTarget& target);

} // namespace blobview
