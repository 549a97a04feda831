#pragma once

#include "picture/DecodeContext.h"
#include "picture/PictureDecoder.h"

#include <chrono>

namespace blobview {

/// Decodes a JPEG with libjpeg at the smallest DCT scale (1/1, 1/2, 1/4, 1/8) whose result
/// still covers `displaySize` in both axes; an empty `displaySize` means full size. Grey,
/// RGB, YCbCr, CMYK and YCCK pictures give an RGB32 raster. `consumed` ends where libjpeg
/// stopped reading (after the end-of-image marker). Throws EInvalidGraphic, or EDecodeCancelled
/// when the context's cancel asks it to stop (polled for every row of blocks).
TDecodedImage decodeJpeg(std::span<const std::uint8_t> bytes, QSize displaySize,
                         const TDecodeContext& context = {});

/// More scans than this make a JPEG a decoding failure: each progressive scan costs a pass
/// over the whole coefficient buffer, so a crafted file could otherwise stall the viewer.
inline constexpr int kMaxJpegScans = 1000;

/// A decode that has kept its thread busy longer than this is abandoned (EInvalidGraphic), so
/// no picture keeps the window from repainting for long whatever its data holds. The limit grows
/// with the coded data (a sound file's decoding time does too), so a large genuine photo is
/// never refused for its size: a field of 10 MB gets about one second.
std::chrono::nanoseconds jpegDecodeTimeLimit(std::size_t codedBytes);

} // namespace blobview
