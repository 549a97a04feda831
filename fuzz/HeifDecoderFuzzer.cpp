// The HEIF and AVIF decoder alone: whatever it accepts is a whole raster within the bounds,
// whatever it refuses is the error the user is shown.
#include "core/Errors.h"
#include "picture/HeifDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const TDecodedImage decoded = decodeHeif(pictureFormat(TPictureKind::Heif), bytes);
        if (decoded.raster.isNull() || decoded.raster.size() != decoded.size ||
            decoded.consumed != size || !rasterFits(decoded.size.width(), decoded.size.height()))
            std::abort();
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
