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

/// Where the picture file starts in a field held elsewhere, and its format.
struct TPictureInField {
    std::size_t offset = 0; ///< after the extension header
    const TPictureFormat* format = nullptr;
};

/// What storedPicture finds in `field` without taking the bytes: nothing when no format
/// recognises them as they are (a picture stored as text, which storedPicture decodes, gives
/// nothing here either).
std::optional<TPictureInField> pictureInField(std::span<const std::uint8_t> field);

/// The extension the files of the format usually carry ("jpg", "png", "svgz" ...).
std::string usualExtension(const TPictureFormat& format, std::span<const std::uint8_t> bytes);

} // namespace blobview
