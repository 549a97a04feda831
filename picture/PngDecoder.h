#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Decodes a PNG with libpng in full: 8 bits a channel, palette and grey expanded, Format_ARGB32
/// (not premultiplied) when the picture has alpha or a transparent colour, else Format_RGB32.
/// `consumed` ends after the IEND chunk. Throws EInvalidGraphic.
TDecodedImage decodePng(std::span<const std::uint8_t> bytes);

} // namespace blobview
