#pragma once

#include "picture/PictureDecoder.h"

#include <optional>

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
/// Where `displaySize` is not empty and the file carries a thumbnail of the primary image that
/// covers it in both axes, with the same alpha and colour profile, the smallest such thumbnail
/// is decoded instead (the decoded size stays the primary image's). `consumed` is the whole
/// input. Throws EInvalidGraphic.
TDecodedImage decodeHeif(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                         QSize displaySize = {});

/// The size of the raster decodeHeif makes for `displaySize`, read from the file's boxes
/// without decoding; nothing when libheif cannot read them.
std::optional<QSize> heifDecodedSize(const TPictureFormat& format,
                                     std::span<const std::uint8_t> bytes, QSize displaySize);

} // namespace blobview
