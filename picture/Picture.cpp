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

QImage scaleToFill(const QImage& raster, QSize target) {
    if (raster.isNull() || target.isEmpty())
        return {};
    if (raster.size() == target)
        return raster;
    return raster.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace blobview
