// The picture field as the picture view loads it: extension header, content detection and
// every decoder, at the view's size.
#include "core/Errors.h"
#include "fuzz/FuzzEnvironment.h"
#include "view/PictureDecoder.h"
#include "view/PictureField.h"

#include <cstdlib>
#include <cstring>

using namespace blobview;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::initialiseQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto field = std::make_shared<const TBytes>(data, data + size);
    std::unique_ptr<TPicture> picture;
    try {
        picture = loadPictureField(field, QSize(639, 480));
    } catch (const EInvalidGraphic&) {
        return 0; // a header named the format and its data did not decode: the user is told
    }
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
