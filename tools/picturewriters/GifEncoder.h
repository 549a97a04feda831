#pragma once

#include <QByteArray>
#include <QImage>

namespace blobview {

/// Encodes a raster as a GIF89a file of one image: the picture is reduced to at most 256
/// colours (Qt's palette conversion, dithered where it has more) and compressed with LZW.
/// Pixels with an alpha below 128 become the transparent colour when the picture has any.
/// An empty raster gives an empty result.
QByteArray encodeGif(const QImage& raster);

} // namespace blobview
