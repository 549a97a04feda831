// The SVG decoder alone, at its own size and at a view's size: whatever it accepts is a whole
// raster within the bounds, whatever it refuses is the error the user is shown. Nothing it
// reads may load a file or reach the network.
#include "FuzzEnvironment.h"
#include "core/Errors.h"
#include "picture/SvgDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the view loads it (which also gives the target its application object), then alone.
    fuzz::loadField(data, size);
    const std::span<const std::uint8_t> bytes(data, size);
    for (const QSize display : {QSize(), QSize(100, 60)}) {
        try {
            const TDecodedImage decoded =
                decodeSvg(pictureFormat(TPictureKind::Svg), bytes, display);
            if (decoded.raster.isNull() || decoded.size.isEmpty() || decoded.consumed != size ||
                !rasterFits(decoded.raster.width(), decoded.raster.height()))
                std::abort();
        } catch (const EInvalidGraphic&) {
        }
    }
    return 0;
}
