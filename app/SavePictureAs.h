#pragma once

#include "files/FileIdentity.h"

#include <optional>

namespace blobview {

class TDBImage;

/// "Save picture as...": asks for a file name in a save dialog (which asks before replacing a
/// file) and writes the picture `view` shows there: as stored ("Original"), as PNG with its
/// alpha, or as JPEG; a picture already in the chosen format keeps its bytes. The name offered
/// is `recordNumber` with the picture's own extension. The file is written as the export writes
/// one (see ExclusiveFile): no link followed, whole or absent, `keepOut` never replaced.
/// Nothing happens without a picture or when the dialog is cancelled.
void savePictureAs(TDBImage& view, int recordNumber, std::optional<FileIdentity> keepOut);

} // namespace blobview
