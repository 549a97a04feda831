#pragma once

#include "picture/Picture.h"
#include "picture/PictureBytes.h"

#include <QSize>
#include <memory>

namespace blobview {

/// Loads the picture held by a picture field, for display at `displaySize` (empty = full size).
/// NULL or zero bytes give no picture. When an extension header names a format, the bytes
/// after it are decoded with that format and a failure throws EInvalidGraphic. Otherwise
/// content detection from byte 0 picks the format and the whole field is decoded; a field no
/// format recognises, or that fails to decode, gives no picture and no error. A field no
/// format recognises that is a picture as text (a data URI or base64, see pictureFromText) is
/// decoded from its text; the picture's source bytes are then the decoded file.
std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize);

} // namespace blobview
