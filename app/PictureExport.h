#pragma once

#include <string>
#include <string_view>

namespace blobview {

class TPicture;

/// Saves a picture (or nothing, for an empty view) to `fileName` in the format named by
/// `extension`. The file is created, or an existing one reused, and held for exclusive use
/// while written; an empty view leaves it with length 0.
///
/// Errors: EFCreateError "Unable to create file "%s"" (an existing file is left untouched);
/// EInvalidGraphicOperation for icons, cursors and Apple icon images; EWriteError "Stream write
/// error". The new content is made in memory before the file is emptied, so a conversion or
/// encoding failure leaves an existing file untouched; a file this call created is removed
/// again on failure, and a failed write leaves no partial JPEG behind.
void savePictureToFile(const TPicture* picture, const std::string& fileName,
                       std::string_view extension);

} // namespace blobview
