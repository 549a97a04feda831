#pragma once

#include "picture/PictureBytes.h"

#include <QImage>

namespace blobview {

/// Encodes a raster as a complete PNG file in memory, losslessly: 8 bits a channel, RGB, or
/// RGBA where the raster has an alpha channel (kept, not premultiplied), zlib's default level,
/// no ancillary chunks. Throws EInvalidGraphicOperation for an empty raster and when libpng
/// fails.
TPictureBytes encodePng(const QImage& raster);

} // namespace blobview
