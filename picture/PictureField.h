#pragma once

#include "picture/DecodeContext.h"
#include "picture/Orientation.h"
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
/// decoded from its text; the picture's source bytes are then the decoded file. A cancelled
/// decode throws EDecodeCancelled in either case.
///
/// The picture is turned as its own orientation tag says (see pictureOrientation) unless `use`
/// is Ignore: its raster and size are then those seen, and `displaySize` is what the turned
/// picture is shown at.
std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize,
                                           const TDecodeContext& context = {},
                                           TOrientationUse use = TOrientationUse::Apply);

/// The size to decode a picture at for showing it at `displaySize` once turned: the same with
/// width and height swapped for the orientations that swap them.
QSize decodeSizeFor(QSize displaySize, TOrientation orientation);

} // namespace blobview
