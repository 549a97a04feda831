#pragma once

#include <QByteArray>
#include <QImage>

namespace blobview {

/// A Windows cursor file of one image (at most 256 x 256) with its hot spot: Qt's icon writer,
/// then the file type set to cursor and the entry's planes and bit count replaced by the hot
/// spot, as the cursor format lays them out. Empty when Qt cannot write the image.
QByteArray encodeCursor(const QImage& image, int hotSpotX, int hotSpotY);

} // namespace blobview
