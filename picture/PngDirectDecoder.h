#pragma once

#include "picture/PictureDecoder.h"

#include <optional>

namespace blobview {

/// Decodes a regular PNG (see readPngChunks) without libpng: libdeflate inflates the whole
/// IDAT stream at once, rows are unfiltered and converted as libpng's transformations in
/// PngDecoder.cpp convert them, pixel for pixel. Nothing when the file is irregular, its
/// pixels take more than 32 bits (16-bit RGB and RGBA: their inflated rows would need more
/// memory than the raster), they are 16-bit grey and alpha (kept at 16 bits), or the stream is not
/// one exact, checked zlib stream of the rows' size: libpng then decides. Memory: the IDAT data
/// copied once when it spans several chunks, the inflated rows (at most the raster's size and one
/// filter byte a row), the raster. The context's cancel is polled between rows
/// (EDecodeCancelled).
std::optional<TDecodedImage> decodePngDirect(std::span<const std::uint8_t> bytes,
                                             const TDecodeContext& context = {});

} // namespace blobview
