// The colour profile readers and the conversion to sRGB: the bytes as each format that can
// carry a profile, and as a bare ICC profile, turned into a conversion that is then run over
// small rasters of every layout the decoders hand it (and CMYK rows). The conversion must
// keep each raster's size and either leave it alone or mark it sRGB.
#include "picture/ColourConversion.h"
#include "picture/ColourProfile.h"

#include <QColorSpace>
#include <cstdlib>
#include <vector>

using namespace blobview;

namespace {

void convertSamples(const TColourConversion& conversion) {
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBA64,
          QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_Indexed8,
          QImage::Format_RGB888}) {
        QImage raster(7, 3, format);
        if (format == QImage::Format_Indexed8)
            raster.setColorTable({qRgb(0, 0, 0), qRgba(255, 40, 9, 128), qRgb(255, 255, 255)});
        raster.fill(1);
        if (conversion.convert(raster) &&
            (raster.size() != QSize(7, 3) || raster.colorSpace() != QColorSpace(QColorSpace::SRgb)))
            std::abort();
    }
    std::vector<uchar> cmyk(4 * 5 * 2, 0x7f);
    conversion.convertCmyk(cmyk.data(), 5, 2, 20, true);
    conversion.convertCmyk(cmyk.data(), 5, 2, 20, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const TPictureKind kind : {TPictureKind::Jpeg, TPictureKind::Png, TPictureKind::Webp,
                                    TPictureKind::Tiff, TPictureKind::Heif, TPictureKind::Jxl}) {
        const TColourSource source = findColourSource(kind, bytes);
        if (source.icc.size() > kMaxColourProfileBytes)
            std::abort();
        if (const auto conversion = TColourConversion::toSrgb(source))
            convertSamples(*conversion);
    }
    TColourSource bare;
    bare.kind = TColourSource::TKind::Icc;
    bare.icc.assign(bytes.begin(), bytes.end());
    if (const auto conversion = TColourConversion::toSrgb(bare))
        convertSamples(*conversion);
    return 0;
}
