#include "picture/StoredPicture.h"

#include "picture/TextPicture.h"

namespace blobview {

std::optional<TStoredPicture> storedPicture(const TSharedPictureBytes& field) {
    if (!field || field->empty())
        return std::nullopt;
    const TExtensionHeader header = readExtensionHeader(*field);
    TStoredPicture stored{field, header.length,
                          header.format ? header.format : detectFormat(*field)};
    // A picture stored as text is the file it decodes to.
    if (!stored.format)
        if (std::optional<TPictureBytes> decoded = pictureFromText(*field)) {
            stored.data = std::make_shared<const TPictureBytes>(std::move(*decoded));
            stored.offset = 0;
            stored.format = detectFormat(*stored.data);
        }
    if (!stored.format)
        return std::nullopt;
    return stored;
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
        const char digit = bytes.size() > 1 ? char(bytes[1]) : '6';
        return digit == '1' || digit == '4' ? "pbm" : digit == '2' || digit == '5' ? "pgm" : "ppm";
    }
    default: {
        const std::string extensions = format.extensions;
        return extensions.substr(0, extensions.find(';'));
    }
    }
}

} // namespace blobview
