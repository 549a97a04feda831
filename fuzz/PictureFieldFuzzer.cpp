// The picture field as the picture view loads it: extension header, content detection and
// every decoder, at the view's size.
#include "fuzz/FuzzEnvironment.h"
#include "picture/DecodedSize.h"
#include "picture/PictureDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [field, picture] = fuzz::loadField(data, size);
    // What decoding ahead reads of the header before deciding to decode.
    (void)decodedRasterBytes(*field, QSize(639, 480));
    // Any other exception escapes and is reported as a crash.
    if (!picture)
        return 0;
    // What the view and the export rely on for every picture it is handed.
    const QImage& raster = picture->raster();
    if (raster.isNull() || picture->size().isEmpty() ||
        !rasterFits(raster.width(), raster.height()) || raster.width() > picture->width() ||
        raster.height() > picture->height())
        std::abort();
    const auto source = picture->sourceBytes();
    if (source.data() < field->data() || source.data() + source.size() > field->data() + size)
        std::abort();
    return 0;
}
