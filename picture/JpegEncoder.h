#pragma once

#include "picture/PictureBytes.h"

#include <QImage>

namespace blobview {

/// Largest width or height a JPEG can hold here.
inline constexpr int kMaxJpegSide = 65500;

/// Encodes a raster as a complete JPEG file in memory: libjpeg's defaults at quality 75 with
/// baseline quantisation tables, baseline sequential, YCbCr with 2x2/1x1/1x1 sampling (also for
/// grey pictures), standard Huffman tables, no restart interval, the accurate integer DCT, and
/// a JFIF 1.01 marker (density unit 0, density 1 x 1) as the only marker. Alpha is dropped:
/// pixels keep the colour values they hold. Throws EInvalidGraphicOperation for a width or
/// height of 0 or above kMaxJpegSide, and when libjpeg fails.
TPictureBytes encodeJpeg(const QImage& raster);

} // namespace blobview
