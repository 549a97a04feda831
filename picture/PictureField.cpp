#include "picture/PictureField.h"

#include "picture/PictureDecoder.h"
#include "picture/TextPicture.h"

#include <exception>

namespace blobview {

namespace {

std::unique_ptr<TPicture> decodeField(const TPictureFormat& format,
                                      const TSharedPictureBytes& field, std::size_t offset,
                                      QSize displaySize) {
    const auto bytes = std::span<const std::uint8_t>(*field).subspan(offset);
    TDecodedImage decoded = decodeImage(format, bytes, displaySize);
    return std::make_unique<TPicture>(format, std::move(decoded.raster), decoded.size, field,
                                      offset, decoded.consumed);
}

} // namespace

std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize) {
    if (!field || field->empty())
        return nullptr;
    const auto header = readExtensionHeader(*field);
    if (header.format) // a named format's failure is reported to the user
        return decodeField(*header.format, field, header.length, displaySize);
    TSharedPictureBytes content = field;
    const TPictureFormat* detected = detectFormat(*field);
    if (!detected) {
        // A picture stored as text: the decoded file is the picture's own bytes.
        auto decoded = pictureFromText(*field);
        if (!decoded)
            return nullptr;
        content = std::make_shared<const TPictureBytes>(std::move(*decoded));
        detected = detectFormat(*content);
    }
    try {
        return decodeField(*detected, content, 0, displaySize);
    } catch (const std::exception&) {
        return nullptr; // content that only looks like a picture is shown as no picture
    }
}

} // namespace blobview
