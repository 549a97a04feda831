/*
 * Turns a picture field into what a view paints. Decoding picks a size from the target, loads the
 * picture, then prepares its raster; failures travel in the result instead of being thrown.
 * Everything comes in as arguments, and the results can be measured for the memory they hold.
 */
#include "view/ViewPicture.h"

#include "picture/DecodedSize.h"
#include "picture/PictureField.h"
#include "view/ViewGeometry.h"

namespace blobview {

QImage paintedRaster(const TPicture* picture, const TPaintTarget& target) {
    if (!picture || picture->raster().isNull() || picture->width() <= 0 || picture->height() <= 0)
        return QImage();
    QSize size = target.deviceSize;
    // A 1000x1 picture in a 100x100 view fits as 100x0.1, which rounds to height 0; the expansion
    // makes it 100x1.
    if (target.mode == TViewMode::Fit)
        size = fittedRect(picture->size(), target.deviceSize).size().toSize().expandedTo({1, 1});
    else if (!target.stretch || target.mode == TViewMode::Zoom)
        return picture->raster();
    QImage scaled = scaleToFill(picture->raster(), size);
    scaled.setDevicePixelRatio(target.ratio);
    return scaled;
}

QSize decodeSize(const TPaintTarget& target, std::span<const std::uint8_t> field) {
    if (target.mode == TViewMode::Zoom)
        return scaledDisplaySize(field, target.zoom, target.orientation);
    return target.deviceSize;
}

TViewPicture decodeForView(const TSharedPictureBytes& field, const TPaintTarget& target,
                           const TDecodeContext& context) {
    TViewPicture result;
    try {
        result.picture = loadPictureField(field, field ? decodeSize(target, *field) : QSize(),
                                          context, target.orientation);
        context.throwIfCancelled(); // before scaling, which takes a while on a large raster
        result.painted = paintedRaster(result.picture.get(), target);
    } catch (...) {
        // Clears a picture loaded before the failure, so a result with an error has neither
        // picture nor raster.
        result = TViewPicture{};
        result.error = std::current_exception();
    }
    return result;
}

std::size_t heldBytes(const TSharedPictureBytes& field, const TViewPicture& shown) {
    const auto bytesOf = [](const QImage& image) {
        return static_cast<std::size_t>(image.sizeInBytes());
    };
    std::size_t total = field ? field->size() : 0;
    total += bytesOf(shown.painted);
    // An unscaled raster is returned as a shared copy with the same cache key, so its pixels are
    // counted once.
    if (shown.picture && shown.picture->raster().cacheKey() != shown.painted.cacheKey())
        total += bytesOf(shown.picture->raster());
    return total;
}

} // namespace blobview
