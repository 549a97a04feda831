#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Decodes a plain PBM ("P1"): the pixels are the digits 0 (white) and 1 (black), with or without
/// white space between them (Qt's reader needs the spaces; Netpbm's own tools write none). Comments
/// ("#" to the end of the line) may stand wherever white space may. Gives a Format_Mono raster;
/// `consumed` is the whole input. Throws EInvalidGraphic.
TDecodedImage decodePlainPbm(std::span<const std::uint8_t> bytes);

} // namespace blobview
