#pragma once

#include <QSize>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace blobview {

/// The bytes of the raster a decode of this picture field for `displaySize` would make (see
/// loadPictureField: a JPEG at the scale that covers the size, the rest in full), read from
/// the picture's header alone, without decoding. Nothing when the field holds no picture or
/// its header does not tell.
std::optional<std::size_t> decodedRasterBytes(std::span<const std::uint8_t> field,
                                              QSize displaySize);

} // namespace blobview
