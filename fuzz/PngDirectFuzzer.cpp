// The direct PNG decoder against libpng: whatever the direct path accepts, libpng accepts
// too, with the same pixels, format and consumed length; whatever it passes on, libpng
// decides. A difference is reported as a crash.
#include "core/Errors.h"
#include "picture/PngDecoder.h"
#include "picture/PngDirectDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto direct = decodePngDirect(bytes);
    if (!direct) {
        try {
            decodePng(bytes);
        } catch (const EInvalidGraphic&) {
        }
        return 0;
    }
    TDecodedImage libpng;
    try {
        libpng = decodePngWithLibpng(bytes);
    } catch (const EInvalidGraphic&) {
        std::abort(); // accepted what libpng refuses
    }
    if (direct->raster.format() != libpng.raster.format() || direct->raster != libpng.raster ||
        direct->size != libpng.size || direct->consumed != libpng.consumed)
        std::abort();
    return 0;
}
