#pragma once

#include "picture/PictureDecoder.h"

#include <chrono>

namespace blobview {

/// Decodes a JPEG with libjpeg at the smallest DCT scale (1/1, 1/2, 1/4, 1/8) whose result
/// still covers `displaySize` in both axes; an empty `displaySize` means full size. Grey,
/// RGB, YCbCr, CMYK and YCCK pictures give an RGB32 raster. `consumed` ends where libjpeg
/// stopped reading (after the end-of-image marker). Throws EInvalidGraphic.
TDecodedImage decodeJpeg(std::span<const std::uint8_t> bytes, QSize displaySize);

/// More scans than this make a JPEG a decoding failure: each progressive scan costs a pass
/// over the whole coefficient buffer, so a crafted file could otherwise stall the viewer.
inline constexpr int kMaxJpegScans = 1000;

/// A decode that has kept its thread busy this long is abandoned (EInvalidGraphic), so no
/// picture keeps the window from repainting for long whatever its data holds.
inline constexpr std::chrono::milliseconds kJpegDecodeTimeLimit{600};

} // namespace blobview
