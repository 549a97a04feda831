#include "picture/PictureField.h"

#include "picture/PictureDecoder.h"

#include <exception>

namespace blobview {

namespace {

std::unique_ptr<TPicture> decodeField(const TPictureFormat& format,
                                      const TSharedPictureBytes& field, std::size_t offset,
                                      QSize displaySize, const TDecodeContext& context) {
    const auto bytes = std::span<const std::uint8_t>(*field).subspan(offset);
    TDecodedImage decoded = decodeImage(format, bytes, displaySize, context);
    return std::make_unique<TPicture>(format, std::move(decoded.raster), decoded.size, field,
                                      offset, decoded.consumed);
}

} // namespace

std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize,
                                           const TDecodeContext& context) {
    if (!field || field->empty())
        return nullptr;
    const auto header = readExtensionHeader(*field);
    if (header.format) // a named format's failure is reported to the user
        return decodeField(*header.format, field, header.length, displaySize, context);
    const TPictureFormat* detected = detectFormat(*field);
    if (!detected)
        return nullptr;
    try {
        return decodeField(*detected, field, 0, displaySize, context);
    } catch (const EDecodeCancelled&) {
        throw;
    } catch (const std::exception&) {
        return nullptr; // content that only looks like a picture is shown as no picture
    }
}

} // namespace blobview
