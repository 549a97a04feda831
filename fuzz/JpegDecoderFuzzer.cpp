// The JPEG decoder alone, at full size and at the reduced scales a small view asks for, where
// progressive files leave out the scans their pixels do not need.
#include "core/Errors.h"
#include "picture/JpegDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const QSize display : {QSize(), QSize(1, 1), QSize(100, 60)}) {
        try {
            const TDecodedImage decoded = decodeJpeg(bytes, display);
            const QImage& raster = decoded.raster;
            if (raster.isNull() || decoded.size.isEmpty() || decoded.consumed > size ||
                raster.width() > decoded.size.width() || raster.height() > decoded.size.height())
                std::abort();
            // 1 x 1 is covered by the smallest scale, 1/8, rounded up.
            if (display == QSize(1, 1) && (raster.width() != (decoded.size.width() + 7) / 8 ||
                                           raster.height() != (decoded.size.height() + 7) / 8))
                std::abort();
        } catch (const EInvalidGraphic&) {
            // the error the user is shown
        }
    }
    return 0;
}
