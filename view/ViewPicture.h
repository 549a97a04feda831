#pragma once

#include "picture/DecodeContext.h"
#include "picture/Orientation.h"
#include "picture/Picture.h"
#include "picture/PictureBytes.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <exception>
#include <memory>
#include <span>

namespace blobview {

/// How a picture view shows its picture. Stretch is the view as its window definition sets it
/// up (stretched over the whole view, or at full size from the top left, as its Stretch setting
/// says); Fit shows the whole picture at its aspect ratio, centred; Zoom at a chosen scale.
enum class TViewMode { Stretch, Fit, Zoom };

/// What a picture view paints into: its size in device pixels, its pixel ratio, whether it
/// stretches the picture over itself, whether pictures are turned as their files say, and how
/// it shows them.
struct TPaintTarget {
    QSize deviceSize;
    qreal ratio = 1;
    bool stretch = false;
    TOrientationUse orientation = TOrientationUse::Apply;
    TViewMode mode = TViewMode::Stretch;
    double zoom = 1; ///< picture pixels to device pixels in Zoom
    bool operator==(const TPaintTarget&) const = default;
};

/// A picture field as a view shows it: the picture (null for none) and its raster prepared
/// for painting, or the error its decoding raised.
struct TViewPicture {
    std::shared_ptr<const TPicture> picture;
    QImage painted;
    std::exception_ptr error;
};

/// The size the picture `field` is decoded at for the target (empty: full size). Stretch and
/// Fit need no more pixels than the view has; a zoomed picture no more than it shows (a JPEG
/// zoomed out at a reduced scale), and in full from 100 % on.
QSize decodeSize(const TPaintTarget& target, std::span<const std::uint8_t> field);

/// The raster a view paints for `picture`: scaled to the target when stretching, to the fitted
/// size in Fit, else as it is. A null image when there is nothing to draw.
QImage paintedRaster(const TPicture* picture, const TPaintTarget& target);

/// Decodes a picture field for the target. Never throws: a decoding error the view lets through
/// is kept in the result, and so is EDecodeCancelled when the context's cancel stopped it. Safe
/// on any thread: it uses nothing but its arguments.
TViewPicture decodeForView(const TSharedPictureBytes& field, const TPaintTarget& target,
                           const TDecodeContext& context = {});

/// The bytes a result holds: its pixels, the raster painted (when not the same) and the
/// field's bytes the picture keeps.
std::size_t heldBytes(const TSharedPictureBytes& field, const TViewPicture& shown);

} // namespace blobview
