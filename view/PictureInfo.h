#pragma once

#include <QString>

namespace blobview {

class TDBImage;

/// What is known about the picture a view shows, one line an item: format, size, bytes,
/// orientation, colour, the record's number among those fetched, and the record's other
/// (non-picture) values.
QString pictureInformation(const TDBImage& view);

/// The same in a box over the view's window, as plain text whatever the values hold.
void showPictureInformation(TDBImage& view);

} // namespace blobview
