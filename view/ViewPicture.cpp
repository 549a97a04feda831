#include "view/ViewPicture.h"

#include "picture/PictureField.h"

namespace blobview {

QImage paintedRaster(const TPicture* picture, const TPaintTarget& target) {
    if (!picture || picture->raster().isNull() || picture->width() <= 0 || picture->height() <= 0)
        return QImage();
    if (!target.stretch)
        return picture->raster();
    QImage scaled = scaleToFill(picture->raster(), target.deviceSize);
    scaled.setDevicePixelRatio(target.ratio);
    return scaled;
}

TViewPicture decodeForView(const TSharedPictureBytes& field, const TPaintTarget& target) {
    TViewPicture result;
    try {
        result.picture = loadPictureField(field, target.deviceSize, target.orientation);
        result.painted = paintedRaster(result.picture.get(), target);
    } catch (...) {
        result = TViewPicture{};
        result.error = std::current_exception();
    }
    return result;
}

} // namespace blobview
