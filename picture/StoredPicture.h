#pragma once

#include "picture/PictureBytes.h"
#include "picture/PictureFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace blobview {

/// The picture file a field holds, as the view decodes it and the export writes it: the bytes
/// after the extension header when one names a format, else the field as content detection
/// finds it; a picture stored as text is the file its text decodes to.
struct TStoredPicture {
    TSharedPictureBytes data;
    std::size_t offset = 0; ///< where the file starts in `data` (after the extension header)
    const TPictureFormat* format = nullptr;

    std::span<const std::uint8_t> bytes() const {
        return std::span<const std::uint8_t>(*data).subspan(offset);
    }
};

/// The file `field` holds; nothing when no format recognises it (or it is NULL or empty).
std::optional<TStoredPicture> storedPicture(const TSharedPictureBytes& field);

/// The extension the files of the format usually carry ("jpg", "png", "svgz" ...).
std::string usualExtension(const TPictureFormat& format, std::span<const std::uint8_t> bytes);

} // namespace blobview
