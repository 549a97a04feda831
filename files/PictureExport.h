#pragma once

#include "files/FileIdentity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace blobview {

class ExclusiveFile;
class TPicture;

/// Saves a picture (or nothing, for an empty view) to `fileName` in the format named by
/// `extension`. An existing file of that name is replaced as a whole and held for exclusive use
/// meanwhile (see ExclusiveFile); an empty view gives a file of length 0. `keepOut` names a
/// file that is never replaced, such as the open image database.
///
/// Temporary files of that name left by exports killed part way are removed.
///
/// Errors: EFCreateError "Unable to create file "%s""; EInvalidGraphicOperation for icons,
/// cursors and Apple icon images; EWriteError "Stream write error". After any error the name
/// holds the old file, or none, as before.
void savePictureToFile(const TPicture* picture, const std::string& fileName,
                       std::string_view extension, std::optional<FileIdentity> keepOut = {});

/// The same into a file already held.
void savePicture(const TPicture* picture, std::string_view extension, ExclusiveFile& file);

/// The bytes savePicture writes, handed to `use` (the stored bytes themselves where the format
/// stays). The same errors but the file's.
void encodePicture(const TPicture* picture, std::string_view extension,
                   const std::function<void(std::span<const std::uint8_t>)>& use);

} // namespace blobview
