#pragma once

#include "picture/Orientation.h"

#include <QSize>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace blobview {

/// The bytes of the raster a decode of this picture field for `displaySize` would make (see
/// loadPictureField: a JPEG at the scale that covers the size, a HEIF or AVIF thumbnail that
/// covers it, the rest in full), read from the picture's header alone, without decoding. Nothing
/// when the field holds no picture or its header does not tell.
std::optional<std::size_t> decodedRasterBytes(std::span<const std::uint8_t> field,
                                              QSize displaySize);

/// The working memory a decode of this picture field holds beside its raster, read from the
/// picture's header alone: the coefficients of a progressive JPEG, which are all kept until its
/// last scan (at any scale); 0 for pictures decoded row by row or when the header does not tell.
std::size_t decodeWorkingBytes(std::span<const std::uint8_t> field);

/// A JPEG's frame size from its first start-of-frame marker, walking the marker segments;
/// nothing when the segments before it are broken.
std::optional<QSize> jpegFrameSize(std::span<const std::uint8_t> jpeg);

/// The display size a decode of this picture field must cover when it is shown at `scale`
/// (picture pixels to screen pixels): for a JPEG shown smaller than it is (`scale` < 1), its
/// frame size times `scale`, turned as `use` says, so that it is decoded at the smallest DCT
/// scale that still gives every pixel shown; empty (full size) otherwise.
QSize scaledDisplaySize(std::span<const std::uint8_t> field, double scale, TOrientationUse use);

} // namespace blobview
