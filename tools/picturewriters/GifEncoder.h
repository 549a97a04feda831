#pragma once

#include <QByteArray>
#include <QImage>

namespace blobview {

/// Encodes a picture of at most 256 colours as a GIF89a file of one image, through giflib. The
/// global colour table holds the picture's own colours in the order they first appear (row by
/// row, alpha ignored); `transparentIndex` marks one entry of it as transparent (-1: none).
/// Reduce a picture with more colours first, e.g. with QImage::convertToFormat to
/// Format_Indexed8. Throws EInvalidGraphicOperation for more colours, an empty picture or a
/// side above 65535.
QByteArray encodeGif(const QImage& image, int transparentIndex = -1);

} // namespace blobview
