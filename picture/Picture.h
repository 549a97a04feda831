#pragma once

#include "picture/PictureBytes.h"
#include "picture/PictureFormat.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <span>

namespace blobview {

/// A decoded picture as the picture view holds it and the export saves it: its format row, its
/// pixels, its full size and the encoded bytes it came from.
class TPicture {
public:
    /// `field` holds the encoded bytes; the picture's source bytes are `length` bytes from
    /// `offset` (which must lie within the field). The field is shared, not copied.
    TPicture(const TPictureFormat& format, QImage raster, QSize size, TSharedPictureBytes field,
             std::size_t offset, std::size_t length);

    const TPictureFormat& format() const { return *format_; }
    /// Decoded pixels, not premultiplied, so transparent pixels keep their colour values. A
    /// JPEG may be decoded at a reduced scale for display; size() is still the full size. An
    /// SVG drawing is drawn at the view's size, which may be larger than its own size().
    const QImage& raster() const { return raster_; }
    QSize size() const { return size_; }
    int width() const { return size_.width(); }
    int height() const { return size_.height(); }
    /// Exactly the bytes the decoder consumed, without the extension header; points into the
    /// field's bytes (for a picture stored as text, into the file its text decodes to).
    std::span<const std::uint8_t> sourceBytes() const;

private:
    const TPictureFormat* format_;
    QImage raster_;
    QSize size_;
    TSharedPictureBytes field_;
    std::size_t offset_;
    std::size_t length_;
};

/// The whole raster scaled over the whole target, each axis by its own factor, smoothly
/// filtered whatever the raster's format (1-bit and indexed pictures too). A raster with alpha
/// comes back premultiplied. A null image for an empty raster or target.
QImage scaleToFill(const QImage& raster, QSize target);

} // namespace blobview
