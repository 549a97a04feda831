#include "picture/PictureField.h"

#include "core/Errors.h"
#include "picture/PictureDecoder.h"
#include "picture/TextPicture.h"

#include <exception>
#include <string>

namespace blobview {

namespace {

std::unique_ptr<TPicture> decodeField(const TPictureFormat& format,
                                      const TSharedPictureBytes& field, std::size_t offset,
                                      QSize displaySize, const TDecodeContext& context,
                                      TOrientationUse use) {
    const auto bytes = std::span<const std::uint8_t>(*field).subspan(offset);
    const TOrientation orientation = use == TOrientationUse::Apply
                                         ? pictureOrientation(format.kind, bytes)
                                         : TOrientation::Normal;
    TDecodedImage decoded =
        decodeImage(format, bytes, decodeSizeFor(displaySize, orientation), context);
    context.throwIfCancelled(); // before turning, which takes a while on a large raster
    QImage raster = orientedImage(decoded.raster, orientation);
    if (raster.isNull() && !decoded.raster.isNull())
        throw EInvalidGraphic(std::string("Not enough memory to decode the ") + format.name +
                              " picture"); // the turned copy could not be made
    return std::make_unique<TPicture>(format, std::move(raster),
                                      orientedSize(decoded.size, orientation), field, offset,
                                      decoded.consumed);
}

} // namespace

QSize decodeSizeFor(QSize displaySize, TOrientation orientation) {
    return orientedSize(displaySize, orientation);
}

std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize,
                                           const TDecodeContext& context, TOrientationUse use) {
    if (!field || field->empty())
        return nullptr;
    const auto header = readExtensionHeader(*field);
    if (header.format) // a named format's failure is reported to the user
        return decodeField(*header.format, field, header.length, displaySize, context, use);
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
        return decodeField(*detected, content, 0, displaySize, context, use);
    } catch (const EDecodeCancelled&) {
        throw;
    } catch (const std::exception&) {
        return nullptr; // content that only looks like a picture is shown as no picture
    }
}

} // namespace blobview
