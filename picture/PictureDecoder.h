#pragma once

#include "picture/DecodeContext.h"
#include "picture/PictureFormat.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace blobview {

/// What a decoder gives back: the pixels (possibly reduced for display, JPEG only), the
/// picture's full size, and how many of the input bytes the decoder consumed.
struct TDecodedImage {
    QImage raster;
    QSize size;
    std::size_t consumed;
};

/// Decodes `bytes` as `format`. A JPEG is decoded at the smallest scale that still covers
/// `displaySize` (an empty size means full size), a still WebP and an SVG at the smallest size
/// that covers it, a HEIF or AVIF as its thumbnail where one covers it; every other format in
/// full. A picture is
/// returned only when decoded completely; any failure throws EInvalidGraphic with the
/// decoder's wording. The context's buffers serve the decode, and its cancel is polled as
/// the decode goes (EDecodeCancelled).
TDecodedImage decodeImage(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                          QSize displaySize, const TDecodeContext& context = {});

/// Largest raster a decoder may allocate; anything bigger is refused before allocating it.
inline constexpr std::size_t kMaxRasterBytes = std::size_t{256} << 20;

/// Whether a raster of this size stays within kMaxRasterBytes, at `bytesPerPixel` bytes a pixel
/// (at least 4, what the view's raster needs).
bool rasterFits(std::int64_t width, std::int64_t height, int bytesPerPixel = 4);
/// The decoding failure's text for a raster that does not fit.
std::string rasterTooLargeMessage(std::int64_t width, std::int64_t height);

} // namespace blobview
