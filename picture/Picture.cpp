#include "picture/Picture.h"

#include <stdexcept>

namespace blobview {

TPicture::TPicture(const TPictureFormat& format, QImage raster, QSize size,
                   TSharedPictureBytes field, std::size_t offset, std::size_t length)
    : format_(&format), raster_(std::move(raster)), size_(size), field_(std::move(field)),
      offset_(offset), length_(length) {
    const std::size_t available = field_ ? field_->size() : 0;
    if (offset_ > available || length_ > available - offset_)
        throw std::out_of_range("TPicture: source bytes lie outside the picture field");
}

std::span<const std::uint8_t> TPicture::sourceBytes() const {
    if (!field_)
        return {};
    return std::span<const std::uint8_t>(*field_).subspan(offset_, length_);
}

namespace {

/// The raster in a format the toolkit's smooth scaler filters as it stands. It does not
/// filter 1-bit pictures (scanned text breaks up into two grey levels) nor small indexed
/// ones, and its own handling of a non-premultiplied raster takes about three times as long
/// as converting the raster first.
QImage smoothlyScalable(const QImage& raster) {
    switch (raster.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16: // the scaler keeps these at 16 bits a channel itself
        return raster;
    default:
        return raster.convertToFormat(raster.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32);
    }
}

} // namespace

QImage scaleToFill(const QImage& raster, QSize target) {
    if (raster.isNull() || target.isEmpty())
        return {};
    if (raster.size() == target)
        return raster;
    return smoothlyScalable(raster).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace blobview
