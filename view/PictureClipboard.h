#pragma once

#include "picture/Orientation.h"

#include <QMimeData>
#include <memory>

namespace blobview {

class TDBImage;
class TPicture;

/// What copying a picture puts on the clipboard: its pixels at full size with their alpha, as
/// the view shows them (turned as `use` says), and the bytes it was stored as under their MIME
/// type. Null for no picture.
std::unique_ptr<QMimeData> pictureMimeData(const TPicture* picture, TOrientationUse use);

/// Puts the picture `view` shows on the clipboard, as pictureMimeData says; nothing for none.
void copyPicture(const TDBImage& view);

/// The MIME type of a picture format's files.
const char* pictureMimeType(TPictureKind kind);

} // namespace blobview
