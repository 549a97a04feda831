// The export's JPEG encoder on whatever the decoders hand the view: every picture that is
// neither a JPEG (written as stored) nor an icon (refused) is encoded, and the result must be
// a JPEG of the same size.
#include "core/Errors.h"
#include "fuzz/FuzzEnvironment.h"
#include "picture/JpegDecoder.h"
#include "picture/JpegEncoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [field, picture] = fuzz::loadField(data, size);
    if (!picture)
        return 0;
    switch (picture->format().kind) {
    case TPictureKind::Jpeg:
    case TPictureKind::Icon:
    case TPictureKind::Cursor:
    case TPictureKind::Icns:
        return 0;
    default:
        break;
    }
    const QImage& raster = picture->raster();
    TPictureBytes encoded;
    try {
        encoded = encodeJpeg(raster);
    } catch (const EInvalidGraphicOperation&) {
        // Only a side beyond what JPEG can hold is a reason to refuse.
        if (raster.width() <= kMaxJpegSide && raster.height() <= kMaxJpegSide)
            std::abort();
        return 0;
    }
    const TDecodedImage back = decodeJpeg(encoded, {}); // throws, and so crashes, if invalid
    if (back.size != raster.size() || back.consumed != encoded.size())
        std::abort();
    return 0;
}
