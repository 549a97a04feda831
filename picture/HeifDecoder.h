#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Whether the bytes open with an ISO base media "ftyp" box whose brands make them a HEIF
/// still picture (HEVC coded: "heic", "heix", or the generic "mif1" without an AV1 brand).
bool isHeifFile(std::span<const std::uint8_t> bytes);
/// Whether they make an AVIF picture: the brand "avif" or "avis", or "mif1" with an AV1
/// compatible brand.
bool isAvifFile(std::span<const std::uint8_t> bytes);

/// Decodes the primary image of a HEIF or AVIF file with libheif: its rotation and mirror
/// (irot, imir) applied, a grid of tiles put together whole, 10 and 12 bits a channel reduced
/// to 8, alpha kept. Format_ARGB32 (not premultiplied) with alpha, else Format_RGB32.
/// `consumed` is the whole input. Throws EInvalidGraphic.
TDecodedImage decodeHeif(const TPictureFormat& format, std::span<const std::uint8_t> bytes);

} // namespace blobview
