#include "picture/PictureDecoder.h"

#include "core/Errors.h"
#include "picture/ColourConversion.h"
#include "picture/ColourProfile.h"
#include "picture/DetachableDecode.h"
#include "picture/GifDecoder.h"
#include "picture/HeifDecoder.h"
#include "picture/JpegDecoder.h"
#include "picture/JxlDecoder.h"
#include "picture/PlainPbmDecoder.h"
#include "picture/PngDecoder.h"
#include "picture/QtImageDecoder.h"
#include "picture/SvgDecoder.h"
#include "picture/WebpDecoder.h"

#include <QColorSpace>
#include <algorithm>
#include <new>

namespace blobview {

bool rasterFits(std::int64_t width, std::int64_t height, int bytesPerPixel) {
    if (width < 0 || height < 0)
        return false;
    // Each factor is checked first, so the product cannot overflow.
    constexpr auto limit = static_cast<std::int64_t>(kMaxRasterBytes);
    return width <= limit && height <= limit &&
           width * height <= limit / std::max(4, bytesPerPixel);
}

std::string rasterTooLargeMessage(std::int64_t width, std::int64_t height) {
    return "The picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels would need more than 256 MiB of memory";
}

namespace {

TDecodedImage decodePixels(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                           QSize displaySize, const TDecodeContext& context,
                           const TColourConversion* colour) {
    switch (format.kind) {
    case TPictureKind::Png:
        return decodePng(bytes, context);
    case TPictureKind::Jpeg:
        return decodeJpeg(bytes, displaySize, context,
                          colour && colour->input() == TColourConversion::TInput::Cmyk ? colour
                                                                                       : nullptr);
    case TPictureKind::Gif:
        return decodeGif(bytes, context);
    case TPictureKind::Heif:
    case TPictureKind::Avif:
        // libheif decodes an image in one call that cannot be stopped.
        return decodeDetachable(bytes, context, [format, displaySize](auto copy) {
            return decodeHeif(format, copy, displaySize);
        });
    case TPictureKind::Jxl:
        return decodeJxl(format, bytes, context);
    case TPictureKind::Webp: {
        // An animation goes on to Qt's reader, which gives its first frame.
        const auto header = readWebpHeader(bytes);
        if (header && header->animated)
            return decodeWithQt(format, bytes, context);
        return decodeWebp(bytes, displaySize, context);
    }
    case TPictureKind::Svg:
        return decodeSvg(format, bytes, displaySize, context);
    case TPictureKind::Tiff:
        // The toolkit's TIFF reader cannot be stopped part way (see decodeWithQt).
        return decodeDetachable(bytes, context,
                                [format](auto copy) { return decodeWithQt(format, copy); });
    case TPictureKind::Pnm:
        if (bytes.size() >= 2 && bytes[1] == '1') // plain PBM: Qt's reader needs spaces
            return decodePlainPbm(bytes);
        return decodeWithQt(format, bytes, context);
    default:
        return decodeWithQt(format, bytes, context);
    }
}

} // namespace

TDecodedImage decodeImage(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                          QSize displaySize, const TDecodeContext& context) {
    context.throwIfCancelled();
    try {
        // What the file says about its colour is applied here, for every format alike: a
        // picture that says nothing (or sRGB) keeps its pixels as decoded.
        const auto colour = TColourConversion::toSrgb(findColourSource(format.kind, bytes));
        TDecodedImage decoded = decodePixels(format, bytes, displaySize, context, colour.get());
        if (!colour)
            return decoded;
        context.throwIfCancelled();
        // A CMYK profile is used by the JPEG decoder itself, which then marks its raster sRGB.
        const bool applied = colour->input() == TColourConversion::TInput::Cmyk
                                 ? decoded.raster.colorSpace() == QColorSpace(QColorSpace::SRgb)
                                 : colour->convert(decoded.raster);
        if (applied)
            decoded.raster.setText(kColourProfileKey, QString::fromStdString(colour->name()));
        return decoded;
    } catch (const std::bad_alloc&) {
        throw EInvalidGraphic(std::string("Not enough memory to decode the ") + format.name +
                              " picture");
    }
}

} // namespace blobview
