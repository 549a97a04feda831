#pragma once

#include "picture/ColourConversion.h"
#include "picture/DecodeContext.h"
#include "picture/PictureDecoder.h"

namespace blobview {

/// Decodes a JPEG with libjpeg at the smallest DCT scale (1/1, 1/2, 1/4, 1/8) whose result
/// still covers `displaySize` in both axes; an empty `displaySize` means full size. Grey,
/// RGB, YCbCr, CMYK and YCCK pictures give an RGB32 raster. `consumed` ends where libjpeg
/// stopped reading (after the end-of-image marker). A file whose scans ask for more work than
/// its data can pay for (see JpegWork.h), or that has more scans than a valid progression, is
/// refused before anything is allocated for its pixels. Throws EInvalidGraphic, or
/// EDecodeCancelled when the context's cancel asks it to stop (polled for every row of blocks).
/// A CMYK or YCCK picture is turned into sRGB through `cmykProfile` when one is given (the raster
/// is then marked sRGB), else by the plain ink formula.
TDecodedImage decodeJpeg(std::span<const std::uint8_t> bytes, QSize displaySize,
                         const TDecodeContext& context = {},
                         const TColourConversion* cmykProfile = nullptr);

/// The DCT scale 1/N (N = 8, 4, 2 or 1) decodeJpeg decodes a JPEG of `frame` size at for
/// `displaySize`: the smallest whose output (each side divided by N, rounded up) still covers
/// `displaySize` in both axes; 1 for an empty `displaySize`.
int jpegScaleDenominator(QSize frame, QSize displaySize);

/// The raster size decodeJpeg gives a JPEG of `frame` size for `displaySize`.
QSize jpegDecodeSize(QSize frame, QSize displaySize);

} // namespace blobview
