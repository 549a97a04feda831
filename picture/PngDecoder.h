#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Decodes a PNG in full: palette and grey expanded, Format_ARGB32 (not premultiplied) when
/// the picture has alpha or a transparent colour, else Format_RGB32, 8 bits a channel; a
/// 16-bit picture with an alpha channel keeps its 16 bits as Format_RGBA64 (when that raster
/// fits the limit).
/// `consumed` ends after the IEND chunk, or at the end of the bytes when they end after the
/// last row but before IEND. A regular file is decoded directly (decodePngDirect), anything
/// else by libpng, with the same pixels and the same result. Throws EInvalidGraphic, or
/// EDecodeCancelled when the context's cancel asks it to stop (polled between rows).
TDecodedImage decodePng(std::span<const std::uint8_t> bytes, const TDecodeContext& context = {});

/// The same decode through libpng alone, row by row: what decides every irregular file.
TDecodedImage decodePngWithLibpng(std::span<const std::uint8_t> bytes,
                                  const TDecodeContext& context = {});

} // namespace blobview
