/*
 * Finds the picture in a field by trying the bytes as they are first, through pictureInField, and
 * decoding them as text only when that fails. The result either shares the field's buffer,
 * starting at an offset, or owns newly decoded bytes that start at 0.
 */
#include "picture/StoredPicture.h"

#include "picture/TextPicture.h"

namespace blobview {

std::optional<TPictureInField> pictureInField(std::span<const std::uint8_t> field) {
    if (field.empty())
        return std::nullopt;
    const TExtensionHeader header = readExtensionHeader(field);
    const TPictureFormat* format = header.format ? header.format : detectFormat(field);
    if (!format)
        return std::nullopt;
    return TPictureInField{header.length, format};
}

std::optional<TStoredPicture> storedPicture(const TSharedPictureBytes& field) {
    if (!field || field->empty())
        return std::nullopt;
    if (const std::optional<TPictureInField> in = pictureInField(*field))
        return TStoredPicture{field, in->offset, in->format};
    // A picture stored as text is the file it decodes to.
    if (std::optional<TPictureBytes> decoded = pictureFromText(*field)) {
        TStoredPicture stored{std::make_shared<const TPictureBytes>(std::move(*decoded)), 0,
                              nullptr};
        // Detection reads the stored bytes because decoded has been moved from; text that decodes
        // to no known format gives nothing.
        stored.format = detectFormat(*stored.data);
        if (stored.format)
            return stored;
    }
    return std::nullopt;
}

std::string usualExtension(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    switch (format.kind) {
    case TPictureKind::Jpeg:
        return "jpg";
    case TPictureKind::Tiff:
        return "tif";
    case TPictureKind::Svg: // gzip'd or not
        return bytes.size() > 1 && bytes[0] == 0x1f && bytes[1] == 0x8b ? "svgz" : "svg";
    case TPictureKind::Pnm: {
        // Data too short to hold the digit counts as '6' and so gives ppm.
        const char digit = bytes.size() > 1 ? char(bytes[1]) : '6';
        return digit == '1' || digit == '4' ? "pbm" : digit == '2' || digit == '5' ? "pgm" : "ppm";
    }
    default: {
        const std::string extensions = format.extensions;
        // Without a semicolon find returns npos, and substr then keeps the whole string.
        return extensions.substr(0, extensions.find(';'));
    }
    }
}

} // namespace blobview
