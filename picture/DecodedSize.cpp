/*
 * Works out from header bytes how much memory decoding a picture field would take, and which
 * display size a scaled JPEG view needs. A field is first resolved to a format and an offset past
 * its extension header. The format's kind then decides how the decoded size is found, and
 * rasterBytes turns that size into a byte count. The JPEG paths share one marker walk,
 * jpegFrameAt, and read the frame's fields at fixed distances from the offset it returns. No state
 * is kept between calls.
 */
#include "picture/DecodedSize.h"

#include "picture/ByteOrder.h"
#include "picture/HeifDecoder.h"
#include "picture/JpegDecoder.h"
#include "picture/PictureFormat.h"
#include "picture/StoredPicture.h"
#include "picture/WebpDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace blobview {

namespace {

// The cap of 2^30 on each side keeps width times height within 2^60, which leaves room in 64 bits
// for a factor of 8 bytes a pixel. A zero side counts as an unknown size, not as a raster of 0
// bytes.
std::optional<std::size_t> rasterBytes(std::uint64_t width, std::uint64_t height,
                                       std::uint64_t bytesPerPixel) {
    if (width == 0 || height == 0 || width > (1u << 30) || height > (1u << 30))
        return std::nullopt;
    return static_cast<std::size_t>(width * height * bytesPerPixel);
}

std::optional<std::size_t> jpegRasterBytes(std::span<const std::uint8_t> b, QSize display) {
    const std::optional<QSize> frame = jpegFrameSize(b);
    if (!frame || frame->isEmpty())
        return std::nullopt;
    // What counts is the size picked for `display`, not the full frame, at 4 bytes a pixel.
    const QSize decoded = jpegDecodeSize(*frame, display);
    return rasterBytes(static_cast<std::uint64_t>(decoded.width()),
                       static_cast<std::uint64_t>(decoded.height()), 4);
}

std::optional<std::size_t> readerRasterBytes(const TPictureFormat& format,
                                             std::span<const std::uint8_t> b) {
    // fromRawData wraps the bytes without copying them, so `b` must stay alive as long as the
    // buffer and the reader, which both end with this call.
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(b.data()),
                                           static_cast<qsizetype>(b.size())));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.qtFormat);
    // With detection left on, the reader could go by the content and settle on another handler
    // than the one qtFormat names.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    const QImage::Format layout = reader.imageFormat();
    // A layout the reader cannot tell counts as 32 bits, and narrower ones are raised to 4 bytes a
    // pixel: 8 bits give 1, taken as 4, while 64 bits give 8.
    const int bits =
        layout == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(layout).bitsPerPixel();
    return rasterBytes(static_cast<std::uint64_t>(size.width()),
                       static_cast<std::uint64_t>(std::abs(size.height())),
                       static_cast<std::uint64_t>(std::max(4, bits / 8)));
}

/// Where the first start-of-frame marker segment begins, walking the marker segments; nothing
/// when the segments before it are broken or it is cut short.
/// The JPEG file a field holds (after its extension header), when it holds one.
std::optional<std::span<const std::uint8_t>> jpegInField(std::span<const std::uint8_t> field) {
    const std::optional<TPictureInField> in = pictureInField(field);
    if (!in || in->format->kind != TPictureKind::Jpeg)
        return std::nullopt;
    const auto bytes = field.subspan(in->offset);
    // jpegFrameAt starts at offset 2 without looking at the bytes before it, so the start-of-image
    // marker has to be checked here.
    if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return std::nullopt;
    return bytes;
}

// Returns the offset of the frame marker's 0xff byte. From there the segment length is at +2, the
// height at +5, the width at +7, the component count at +9 and the components, 3 bytes each, at
// +10.
std::optional<std::size_t> jpegFrameAt(std::span<const std::uint8_t> b) {
    std::size_t at = 2; // after the start-of-image marker
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff)
            return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { // no length
            at += 2;
            continue;
        }
        const std::size_t length = be16(b, at + 2);
        // The range C0 to CF also holds three markers that are not frames: C4 (Huffman tables), C8
        // (reserved) and CC (arithmetic conditioning).
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // Guarantees that height and width can be read at the returned offset; the component
            // count and table are not covered, so decodeWorkingBytes checks those itself.
            if (length < 7 || at + 9 > b.size())
                return std::nullopt;
            return at;
        }
        if (marker == 0xda || length < 2) // a scan before any frame: not a file libjpeg reads
            return std::nullopt;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<QSize> jpegFrameSize(std::span<const std::uint8_t> b) {
    const std::optional<std::size_t> at = jpegFrameAt(b);
    if (!at)
        return std::nullopt;
    return QSize(static_cast<int>(be16(b, *at + 7)), static_cast<int>(be16(b, *at + 5)));
}

std::size_t decodeWorkingBytes(std::span<const std::uint8_t> field) {
    const std::optional<std::span<const std::uint8_t>> jpeg = jpegInField(field);
    if (!jpeg)
        return 0;
    const auto b = *jpeg;
    const std::optional<std::size_t> at = jpegFrameAt(b);
    const std::uint8_t marker = at ? b[*at + 1] : 0;
    if (!at || (marker & 0x03) != 0x02) // SOF2, SOF6, SOF10, SOF14: progressive
        return 0;
    // A component table that is cut short gives 0, so the loops below can index it without further
    // checks.
    const std::size_t components = *at + 10 <= b.size() ? b[*at + 9] : 0;
    if (components == 0 || *at + 10 + 3 * components > b.size())
        return 0;
    // Each sampling byte holds the horizontal factor in its high four bits and the vertical one in
    // its low four. Starting from 1 keeps the divisors below above zero even when every factor is
    // 0.
    int hMax = 1, vMax = 1;
    for (std::size_t c = 0; c < components; ++c) {
        hMax = std::max(hMax, b[*at + 11 + 3 * c] >> 4);
        vMax = std::max(vMax, b[*at + 11 + 3 * c] & 15);
    }
    // Every component's blocks, to whole MCUs, at 64 coefficients of 2 bytes each.
    const std::uint64_t width = be16(b, *at + 7), height = be16(b, *at + 5);
    // An MCU spans 8 * hMax by 8 * vMax pixels, rounded up at the edges. For 1920 x 1080 with
    // factors 2x2, 1x1 and 1x1 that is 120 columns and 68 rows, so 32640 + 8160 + 8160 = 48960
    // blocks, or 6266880 bytes.
    const std::uint64_t mcuColumns = (width + 8u * hMax - 1) / (8u * hMax);
    const std::uint64_t mcuRows = (height + 8u * vMax - 1) / (8u * vMax);
    std::uint64_t blocks = 0;
    for (std::size_t c = 0; c < components; ++c) {
        const std::uint8_t sampling = b[*at + 11 + 3 * c];
        blocks += mcuColumns * (sampling >> 4) * mcuRows * (sampling & 15);
    }
    return static_cast<std::size_t>(blocks * 128);
}

std::optional<std::size_t> decodedRasterBytes(std::span<const std::uint8_t> field,
                                              QSize displaySize) {
    if (field.empty())
        return std::nullopt;
    const std::optional<TPictureInField> in = pictureInField(field);
    if (!in)
        return std::nullopt;
    const TPictureFormat* format = in->format;
    const auto bytes = field.subspan(in->offset);
    switch (format->kind) {
    case TPictureKind::Jpeg:
        if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
            return std::nullopt;
        return jpegRasterBytes(bytes, displaySize);
    case TPictureKind::Png: // 4 bytes a pixel; 16-bit pictures with alpha keep 8
        // 26 bytes reach past the width at 16, the height at 20 and the bit depth at 24, so the
        // reads below stay inside.
        if (bytes.size() < 26 ||
            std::string_view(reinterpret_cast<const char*>(&bytes[12]), 4) != "IHDR")
            return std::nullopt;
        return rasterBytes(be32(bytes, 16), be32(bytes, 20), bytes[24] == 16 ? 8 : 4);
    case TPictureKind::Heif:
    case TPictureKind::Avif: {
        const auto size = heifDecodedSize(*format, bytes, displaySize);
        if (!size)
            return std::nullopt;
        return rasterBytes(static_cast<std::uint64_t>(size->width()),
                           static_cast<std::uint64_t>(size->height()), 4);
    }
    case TPictureKind::Webp:
        // A header that cannot be read takes the same way as an animation, on to Qt's reader.
        if (const auto webp = readWebpHeader(bytes); webp && !webp->animated) {
            const QSize size = webpDecodeSize(webp->size, displaySize);
            return rasterBytes(static_cast<std::uint64_t>(size.width()),
                               static_cast<std::uint64_t>(size.height()), 4);
        }
        [[fallthrough]]; // an animation is read by Qt's reader
    default:
        if (!format->qtFormat)
            return std::nullopt;
        return readerRasterBytes(*format, bytes);
    }
}

QSize scaledDisplaySize(std::span<const std::uint8_t> field, double scale, TOrientationUse use) {
    // Written as a negation so that a NaN scale is turned away too.
    if (!(scale > 0 && scale < 1) || field.empty())
        return {};
    const std::optional<std::span<const std::uint8_t>> jpeg = jpegInField(field);
    if (!jpeg)
        return {};
    const auto bytes = *jpeg;
    const std::optional<QSize> frame = jpegFrameSize(bytes);
    if (!frame || frame->isEmpty())
        return {};
    // Rounded up so that the decode is never smaller than what is shown: 1001 x 750 at 0.25 needs
    // 251 x 188. The frame size is as stored, so the turn is applied after scaling.
    const QSize needed(std::max(1, int(std::ceil(frame->width() * scale))),
                       std::max(1, int(std::ceil(frame->height() * scale))));
    const TOrientation orientation = use == TOrientationUse::Apply
                                         ? pictureOrientation(TPictureKind::Jpeg, bytes)
                                         : TOrientation::Normal;
    return orientedSize(needed, orientation);
}

} // namespace blobview
