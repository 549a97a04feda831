/*
 * Finds the EXIF orientation in a file's bytes without decoding pixels, and applies it to sizes
 * and images. pictureOrientation picks a walk by picture kind; the JPEG, PNG and WebP walks
 * isolate the Exif block and pass it to exifOrientation, while a TIFF file goes there directly,
 * being the same structure. startsWith and within check their bounds, but bigEndian and
 * littleEndian do not, so a range must be checked before it is read. Broken structures end as
 * Normal.
 */
#include "picture/Orientation.h"

#include <QTransform>
#include <algorithm>
#include <cstring>

namespace blobview {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool startsWith(Bytes bytes, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    // Comparing with the space left, not with at + length, avoids a sum that could wrap.
    return at <= bytes.size() && length <= bytes.size() - at &&
           std::memcmp(bytes.data() + at, text, length) == 0;
}

std::uint32_t bigEndian(Bytes bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

std::uint32_t littleEndian(Bytes bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + i];
    return value;
}

/// The bytes of `length` from `at`, or an empty span when they do not lie within `bytes`.
Bytes within(Bytes bytes, std::size_t at, std::size_t length) {
    // A length of 0 also gives an empty span, so callers with a length from the file compare sizes
    // instead of testing for empty.
    if (at > bytes.size() || length > bytes.size() - at)
        return {};
    return bytes.subspan(at, length);
}

TOrientation fromValue(std::uint32_t value) {
    // Keeps the cast within the enum: 0 or 9 becomes Normal.
    return value >= 1 && value <= 8 ? static_cast<TOrientation>(value) : TOrientation::Normal;
}

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

/// JPEG: the first APP1 segment that holds an Exif block, before the first scan.
TOrientation jpegOrientation(Bytes bytes) {
    const Bytes exif = jpegExifBlock(bytes);
    return exif.empty() ? TOrientation::Normal : exifOrientation(exif);
}

/// PNG: the eXIf chunk.
TOrientation pngOrientation(Bytes bytes) {
    if (!startsWith(bytes, 0, "\x89PNG\r\n\x1a\n"))
        return TOrientation::Normal;
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian(bytes, at, 4);
        const Bytes data = within(bytes, at + 8, length);
        if (data.size() != length)
            return TOrientation::Normal;
        // eXIf may stand before or after the image data, so the walk goes on until IEND.
        if (startsWith(bytes, at + 4, "eXIf"))
            return exifOrientation(data);
        if (startsWith(bytes, at + 4, "IEND"))
            return TOrientation::Normal;
        // 12 is the length, type and checksum fields of 4 bytes each: a 13-byte chunk at 8 puts
        // the next one at 33.
        at += std::size_t{12} + length;
    }
    return TOrientation::Normal;
}

/// WebP: the EXIF chunk of an extended file.
TOrientation webpOrientation(Bytes bytes) {
    if (!startsWith(bytes, 0, "RIFF") || !startsWith(bytes, 8, "WEBP"))
        return TOrientation::Normal;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = littleEndian(bytes, at + 4, 4);
        const Bytes data = within(bytes, at + 8, length);
        if (data.size() != length)
            return TOrientation::Normal;
        if (startsWith(bytes, at, "EXIF"))
            return exifOrientation(data);
        // RIFF pads odd chunks to an even size without counting the pad: 5 bytes at 12 lead to 12
        // + 8 + 5 + 1 = 26.
        at += std::size_t{8} + length + (length & 1);
    }
    return TOrientation::Normal;
}

} // namespace

Bytes jpegExifBlock(Bytes bytes) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return {};
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xFF)
            return {};
        const std::uint8_t marker = bytes[at + 1];
        at += 2;
        if (marker == 0xFF) { // fill byte
            // Steps back so that the second FF can open the marker: in FF FF E1 from 2, the walk
            // resumes at 3.
            --at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan
            return {};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length
            continue;
        if (at + 2 > bytes.size())
            return {};
        const std::uint32_t length = bigEndian(bytes, at, 2);
        // The length counts its own two bytes; a smaller one would wrap in length - 2.
        if (length < 2)
            return {};
        const Bytes segment = within(bytes, at + 2, length - 2);
        if (segment.size() != length - 2)
            return {};
        // APP1 also carries other data such as XMP, so a segment without the Exif name is passed
        // over and the walk goes on.
        if (marker == 0xE1 && startsWith(segment, 0, "Exif"))
            return segment;
        at += length;
    }
    return {};
}

TOrientation exifOrientation(Bytes exif) {
    // Offsets in the TIFF structure count from its byte-order mark, so the prefix has to go before
    // any is used.
    if (startsWith(exif, 0, "Exif") && exif.size() >= 6 && exif[4] == 0 && exif[5] == 0)
        exif = exif.subspan(6);
    bool little = false;
    if (startsWith(exif, 0, "II"))
        little = true;
    else if (!startsWith(exif, 0, "MM"))
        return TOrientation::Normal;
    // Covers the unchecked reads of the magic number and the directory offset below.
    if (exif.size() < 8)
        return TOrientation::Normal;
    const auto read = [&](std::size_t at, int count) {
        return little ? littleEndian(exif, at, count) : bigEndian(exif, at, count);
    };
    if (read(2, 2) != 42)
        return TOrientation::Normal;
    const std::size_t directory = read(4, 4);
    if (within(exif, directory, 2).empty())
        return TOrientation::Normal;
    const std::size_t entries = read(directory, 2);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 1 starts at 8
        // + 2 + 12 = 22.
        const std::size_t entry = directory + 2 + 12 * i;
        if (within(exif, entry, 12).empty())
            return TOrientation::Normal;
        if (read(entry, 2) != kOrientationTag)
            continue;
        if (read(entry + 2, 2) != kShortType || read(entry + 4, 4) != 1)
            return TOrientation::Normal;
        // A short sits in the first two bytes of the 4-byte value field in either byte order; read
        // as four big-endian bytes, 6 would come out as 0x00060000.
        return fromValue(read(entry + 8, 2));
    }
    return TOrientation::Normal;
}

TOrientation pictureOrientation(TPictureKind kind, Bytes bytes) {
    switch (kind) {
    case TPictureKind::Jpeg:
        return jpegOrientation(bytes);
    case TPictureKind::Png:
        return pngOrientation(bytes);
    case TPictureKind::Webp:
        return webpOrientation(bytes);
    case TPictureKind::Tiff:
        return exifOrientation(bytes);
    default:
        return TOrientation::Normal;
    }
}

bool swapsAxes(TOrientation orientation) {
    // Relies on the enum's order, in which the four values from Transpose on swap the sides.
    return static_cast<int>(orientation) >= static_cast<int>(TOrientation::Transpose);
}

QSize orientedSize(QSize size, TOrientation orientation) {
    return swapsAxes(orientation) ? size.transposed() : size;
}

QImage orientedImage(const QImage& image, TOrientation orientation) {
    // Qt's y axis points down, so a positive angle turns clockwise.
    const auto quarterTurn = [&] { return image.transformed(QTransform().rotate(90)); };
    switch (orientation) {
    case TOrientation::Normal:
        return image;
    case TOrientation::MirrorHorizontal:
        return image.mirrored(true, false);
    case TOrientation::Rotate180:
        return image.mirrored(true, true);
    case TOrientation::MirrorVertical:
        return image.mirrored(false, true);
    case TOrientation::Transpose:
        // The turn takes pixel (x, y) to (height - 1 - y, x), and the left-right mirror then gives
        // (y, x), the transpose. Transverse mirrors top to bottom instead.
        return quarterTurn().mirrored(true, false);
    case TOrientation::Rotate90:
        return quarterTurn();
    case TOrientation::Transverse:
        return quarterTurn().mirrored(false, true);
    case TOrientation::Rotate270:
        return image.transformed(QTransform().rotate(270));
    }
    // Reached only for a value outside the enum.
    return image;
}

} // namespace blobview
