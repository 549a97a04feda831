// The picture field as the picture view loads it: extension header, content detection and
// every decoder, at the view's size.
#include "fuzz/FuzzEnvironment.h"
#include "picture/DecodedSize.h"
#include "picture/PictureDecoder.h"
#include "picture/TextPicture.h"

#include <algorithm>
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
    // A drawing (SVG) is drawn at the view's size, which may be larger than its own.
    const QImage& raster = picture->raster();
    const bool drawing = picture->format().kind == TPictureKind::Svg;
    if (raster.isNull() || picture->size().isEmpty() ||
        !rasterFits(raster.width(), raster.height()) ||
        (!drawing && (raster.width() > picture->width() || raster.height() > picture->height())))
        std::abort();
    // The source bytes lie in the field, or are the picture its text holds.
    const auto source = picture->sourceBytes();
    if (source.data() < field->data() || source.data() + source.size() > field->data() + size) {
        const auto decoded = pictureFromText(*field);
        if (!decoded || source.size() > decoded->size() ||
            !std::equal(source.begin(), source.end(), decoded->begin()))
            std::abort();
    }
    return 0;
}
