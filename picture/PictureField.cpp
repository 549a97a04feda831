/*
 * Loads the picture of a picture field in two steps. loadPictureField has storedPicture find the
 * format, the bytes and the offset they start at; decodeField then reads the orientation, decodes
 * at the matching size, turns the raster and builds the result. The offset also settles how a
 * failed decode ends: past 0 the error reaches the caller, at 0 it becomes no picture.
 */
#include "picture/PictureField.h"

#include "core/Errors.h"
#include "picture/PictureDecoder.h"
#include "picture/StoredPicture.h"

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
    // The decoder works on the unturned picture: to show one that swaps its sides at 300 x 200, it
    // is asked for 200 x 300.
    TDecodedImage decoded =
        decodeImage(format, bytes, decodeSizeFor(displaySize, orientation), context);
    context.throwIfCancelled(); // before turning, which takes a while on a large raster
    QImage raster = orientedImage(decoded.raster, orientation);
    if (raster.isNull() && !decoded.raster.isNull())
        throw EInvalidGraphic(std::string("Not enough memory to decode the ") + format.name +
                              " picture"); // the turned copy could not be made
    // The size is taken from decoded.size because the raster may have been reduced for display.
    return std::make_unique<TPicture>(format, std::move(raster),
                                      orientedSize(decoded.size, orientation), field, offset,
                                      decoded.consumed);
}

} // namespace

// Swapping width and height undoes itself, so the mapping from stored to seen size also serves the
// way back.
QSize decodeSizeFor(QSize displaySize, TOrientation orientation) {
    return orientedSize(displaySize, orientation);
}

std::unique_ptr<TPicture> loadPictureField(const TSharedPictureBytes& field, QSize displaySize,
                                           const TDecodeContext& context, TOrientationUse use) {
    const std::optional<TStoredPicture> stored = storedPicture(field);
    if (!stored)
        return nullptr;
    if (stored->offset > 0) // after an extension header: a named format's failure is reported
        return decodeField(*stored->format, stored->data, stored->offset, displaySize, context,
                           use);
    try {
        return decodeField(*stored->format, stored->data, 0, displaySize, context, use);
    } catch (const EDecodeCancelled&) {
        // Passed on, so that a cancel is not mistaken for content that fails to decode.
        throw;
    } catch (const std::exception&) {
        return nullptr; // content that only looks like a picture is shown as no picture
    }
}

} // namespace blobview
