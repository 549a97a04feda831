/*
 * Decodes a still WebP picture straight into a QImage, letting libwebp scale it down on the way.
 * The header is read first, so animations and oversized pictures are refused before any raster is
 * allocated. Then the target size is chosen, libwebp is pointed at the raster's memory, and the
 * data is fed in growing prefixes with the cancel polled between them. The colour profile is
 * looked up in the container separately and attached at the end.
 */
#include "picture/WebpDecoder.h"

#include "core/Errors.h"
#include "picture/ByteOrder.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <webp/decode.h>

namespace blobview {

namespace {

// The data is given to libwebp in about this many slices, the cancel polled between them: a
// cancel is seen soon, and the slices cost nothing measurable.
constexpr std::size_t kSlices = 64;
// These bounds take over for small and large files: 10 KiB goes in 10 slices of 1 KiB rather than
// 64 of 160 bytes, and 256 MiB in 256 slices of 1 MiB.
constexpr std::size_t kMinSliceBytes = std::size_t{1} << 10;
constexpr std::size_t kMaxSliceBytes = std::size_t{1} << 20;

struct IncrementalDecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
using IncrementalDecoder = std::unique_ptr<WebPIDecoder, IncrementalDecoderDeleter>;

[[noreturn]] void refuse(const char* why) {
    throw EInvalidGraphic(std::string("Cannot read the WebP picture: ") + why);
}

// Turns a libwebp status into an exception and does not return. Lack of memory is kept apart from
// faults of the picture. A suspended decoder counts as data cut short, since decodeWebp() passes
// that status on only once every byte has been given.
[[noreturn]] void fail(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        throw std::bad_alloc();
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        throw EInvalidGraphic("The WebP data ends too early");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        refuse("it uses a feature libwebp does not support");
    default:
        refuse("its data is damaged");
    }
}

/// The colour profile of an extended file (its VP8X chunk's ICC flag set and an ICCP chunk),
/// or nothing.
QColorSpace webpColourSpace(std::span<const std::uint8_t> b) {
    constexpr std::uint8_t kIccFlag = 0x20;
    // The 12-byte RIFF header, the 8-byte chunk header and the 10-byte VP8X payload make 30 bytes;
    // the flags are the payload's first byte, at 20. The size test must come first, as it guards
    // both reads.
    if (b.size() < 30 || std::string_view(reinterpret_cast<const char*>(&b[12]), 4) != "VP8X" ||
        !(b[20] & kIccFlag))
        return {};
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string_view tag(reinterpret_cast<const char*>(&b[at]), 4);
        const std::size_t length = le32(b, at + 4);
        // Compared by subtraction, which the loop condition keeps from going below zero, so that a
        // huge length cannot overflow a sum.
        if (length > b.size() - at - 8)
            return {};
        if (tag == "ICCP")
            return QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(&b[at + 8]),
                                                          static_cast<qsizetype>(length)));
        if (tag == "VP8 " || tag == "VP8L" || tag == "ALPH" || tag == "ANIM")
            return {}; // the profile comes before the image data
        // Chunks are padded to an even length that the length field leaves out: a payload of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return {};
}

} // namespace

std::optional<TWebpHeader> readWebpHeader(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    return TWebpHeader{QSize(features.width, features.height), features.has_alpha != 0,
                       features.has_animation != 0};
}

QSize webpDecodeSize(QSize pictureSize, QSize displaySize) {
    if (displaySize.isEmpty() || pictureSize.isEmpty() ||
        (pictureSize.width() <= displaySize.width() &&
         pictureSize.height() <= displaySize.height()))
        return pictureSize;
    // The larger ratio makes both sides cover the display: 4000x3000 for 1000x1000 takes 1/3
    // rather than 1/4 and becomes 1334x1000.
    const double scale = std::max(double(displaySize.width()) / pictureSize.width(),
                                  double(displaySize.height()) / pictureSize.height());
    // Reached when just one side is larger than the display: 4000x500 for 1000x1000 gives a scale
    // of 2, and pictures are not enlarged.
    if (scale >= 1)
        return pictureSize;
    const auto scaled = [scale](int length) {
        // Rounding up keeps the display covered, while the small subtraction stops floating-point
        // noise from turning an exact 1000 into 1001.
        return std::clamp(int(std::ceil(length * scale - 1e-9)), 1, length);
    };
    return QSize(scaled(pictureSize.width()), scaled(pictureSize.height()));
}

TDecodedImage decodeWebp(std::span<const std::uint8_t> bytes, QSize displaySize,
                         const TDecodeContext& context) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        refuse("libwebp is not the version it was built with");
    if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
        status != VP8_STATUS_OK)
        fail(status);
    if (config.input.has_animation)
        refuse("it is an animation");
    const QSize size(config.input.width, config.input.height);
    // The full size is checked, even if the picture would be scaled down to a small raster.
    if (!rasterFits(size.width(), size.height()))
        throw EInvalidGraphic(rasterTooLargeMessage(size.width(), size.height()));

    const QSize target = webpDecodeSize(size, displaySize);
    QImage raster(target, config.input.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (raster.isNull())
        throw std::bad_alloc();
    // Format_ARGB32 holds each pixel as one native word: B, G, R, A in memory on a
    // little-endian machine.
    config.output.colorspace =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? MODE_BGRA : MODE_ARGB;
    // libwebp writes into the QImage's own memory, so the raster must stay in place while decoding
    // runs. The stride comes from the image, not from the width.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = raster.bits();
    config.output.u.RGBA.stride = static_cast<int>(raster.bytesPerLine());
    config.output.u.RGBA.size = static_cast<std::size_t>(raster.sizeInBytes());
    if (target != size) {
        config.options.use_scaling = 1;
        config.options.scaled_width = target.width();
        config.options.scaled_height = target.height();
    }

    // Starts with no data. The decoder refers to config and the raster's memory, so it is declared
    // after both and destroyed before them.
    const IncrementalDecoder decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        throw std::bad_alloc();
    // A bare lossless bitstream tells no length of its own: libwebp takes what it is given
    // first for the whole of it, so it is given all at once.
    const bool riff = bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
    const std::size_t slice =
        riff ? std::clamp(bytes.size() / kSlices, kMinSliceBytes, kMaxSliceBytes) : bytes.size();
    for (std::size_t given = 0;;) {
        context.throwIfCancelled();
        given = std::min(bytes.size(), given + slice);
        // Each call passes the whole prefix from the first byte, not just the new slice: 2500
        // bytes are given as 1024, 2048, then 2500.
        const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes.data(), given);
        if (status == VP8_STATUS_OK)
            break;
        // Suspended just means more data is wanted, unless all of it has been given already.
        if (status != VP8_STATUS_SUSPENDED || given == bytes.size())
            fail(status);
    }
    context.throwIfCancelled();
    // This labels the pixels with the profile without converting them; a missing or unreadable
    // profile leaves the raster without a colour space and is no error.
    if (const QColorSpace space = webpColourSpace(bytes); space.isValid())
        raster.setColorSpace(space);
    return {std::move(raster), size, bytes.size()};
}

} // namespace blobview
