/*
 * Shows a JPEG field from the small JPEG inside its Exif block, which spares decoding the main
 * image. exifThumbnailBytes follows the block's TIFF directories to the thumbnail's bytes, and
 * loadExifThumbnail decides whether they can stand for the main image. The cheap checks on format,
 * frame, colour and size come before the thumbnail is decoded; its own size and shape are checked
 * after. A failed check gives an empty result, so the caller can fall back to the main image.
 */
#include "picture/ExifThumbnail.h"

#include "picture/ColourConversion.h"
#include "picture/ColourProfile.h"
#include "picture/DecodedSize.h"
#include "picture/JpegDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace blobview {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kThumbnailOffsetTag = 0x0201; // JPEGInterchangeFormat
constexpr std::uint16_t kThumbnailLengthTag = 0x0202; // JPEGInterchangeFormatLength

/// The TIFF structure of an Exif block and its byte order.
struct TTiff {
    // Starts at the byte order mark, just past the Exif signature; offsets in the directories
    // count from here.
    Bytes bytes;
    bool little = false;

    // Compares by subtraction, after `at` is known to be within the block, so a huge offset or
    // length from the file cannot wrap the sum.
    bool has(std::size_t at, std::size_t length) const {
        return at <= bytes.size() && length <= bytes.size() - at;
    }
    // Does no bounds check: callers establish the range first, with has() or the minimum size
    // test. The bytes 12 34 read as 0x1234 in big-endian order and 0x3412 in little-endian.
    std::uint32_t read(std::size_t at, int count) const {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = little ? value | std::uint32_t{bytes[at + i]} << (8 * i)
                           : (value << 8) | bytes[at + i];
        return value;
    }
    /// A LONG or SHORT directory entry's single value.
    std::optional<std::uint32_t> value(std::size_t entry) const {
        const std::uint32_t type = read(entry + 2, 2);
        if (read(entry + 4, 4) != 1)
            return std::nullopt;
        if (type == 4)
            return read(entry + 8, 4);
        // A SHORT fills the first two bytes of the four-byte value field. Reading all four in
        // big-endian order would turn 0x00A0 into 0x00A00000.
        if (type == 3)
            return read(entry + 8, 2);
        return std::nullopt;
    }
};

} // namespace

Bytes exifThumbnailBytes(Bytes jpeg) {
    Bytes exif = jpegExifBlock(jpeg);
    // Six bytes of signature and eight of TIFF header: this is what lets the mark, the 42 and the
    // first directory's offset be read without has().
    if (exif.size() < 6 + 8 || std::memcmp(exif.data(), "Exif\0\0", 6) != 0)
        return {};
    TTiff tiff{exif.subspan(6)};
    if (std::memcmp(tiff.bytes.data(), "II", 2) == 0)
        tiff.little = true;
    else if (std::memcmp(tiff.bytes.data(), "MM", 2) != 0)
        return {};
    if (tiff.read(2, 2) != 42)
        return {};
    // The first directory's link leads to the second, the thumbnail's.
    const std::size_t first = tiff.read(4, 4);
    if (!tiff.has(first, 2))
        return {};
    const std::size_t firstEntries = tiff.read(first, 2);
    // A directory is a two-byte count, 12 bytes an entry, then the link: one at 8 with 10 entries
    // has its link at 8 + 2 + 120 = 130.
    const std::size_t link = first + 2 + 12 * firstEntries;
    if (!tiff.has(link, 4))
        return {};
    const std::size_t second = tiff.read(link, 4);
    // A link of 0 means there is no further directory, and one back to the first would read the
    // main image's entries as the thumbnail's.
    if (second == 0 || second == first || !tiff.has(second, 2))
        return {};
    const std::size_t entries = tiff.read(second, 2);
    std::optional<std::uint32_t> offset, length;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = second + 2 + 12 * i;
        // An entry outside the block rejects the thumbnail, even when both tags were already
        // found.
        if (!tiff.has(entry, 12))
            return {};
        const std::uint32_t tag = tiff.read(entry, 2);
        if (tag == kThumbnailOffsetTag)
            offset = tiff.value(entry);
        else if (tag == kThumbnailLengthTag)
            length = tiff.value(entry);
    }
    // The minimum of 4 also covers the two marker bytes read below.
    if (!offset || !length || *length < 4 || !tiff.has(*offset, *length))
        return {};
    const Bytes thumbnail = tiff.bytes.subspan(*offset, *length);
    if (thumbnail[0] != 0xFF || thumbnail[1] != 0xD8)
        return {};
    return thumbnail;
}

std::unique_ptr<TPicture> loadExifThumbnail(const TSharedPictureBytes& field, QSize cell,
                                            const TDecodeContext& context, TOrientationUse use) {
    if (!field || field->empty() || cell.isEmpty())
        return nullptr;
    const TExtensionHeader header = readExtensionHeader(*field);
    const TPictureFormat* format = header.format ? header.format : detectFormat(*field);
    if (!format || format->kind != TPictureKind::Jpeg)
        return nullptr;
    const Bytes bytes = Bytes(*field).subspan(header.length);
    const Bytes thumbnail = exifThumbnailBytes(bytes);
    const std::optional<QSize> frame = jpegFrameSize(bytes);
    if (thumbnail.empty() || !frame || frame->isEmpty())
        return nullptr;
    // The main image's colour conversion is its own: the thumbnail may not share its profile.
    if (TColourConversion::toSrgb(findColourSource(TPictureKind::Jpeg, bytes)))
        return nullptr;
    const TOrientation orientation = use == TOrientationUse::Apply
                                         ? pictureOrientation(TPictureKind::Jpeg, bytes)
                                         : TOrientation::Normal;
    const QSize main = orientedSize(*frame, orientation);
    // The main image fitted into the cell; one no larger than the cell is shown from itself.
    const double scale =
        std::min(double(cell.width()) / main.width(), double(cell.height()) / main.height());
    // For a 4000 x 3000 image in a 200 x 200 cell the scale is min(0.05, 0.067) = 0.05, and the
    // fitted size is 200 x 150.
    if (scale >= 1)
        return nullptr;
    const QSize fitted(std::max(1, int(std::lround(main.width() * scale))),
                       std::max(1, int(std::lround(main.height() * scale))));
    QImage raster;
    try {
        raster = orientedImage(decodeJpeg(thumbnail, {}, context).raster, orientation);
    } catch (const EDecodeCancelled&) {
        // Passed on, because a null result would send the caller on to decode the main image after
        // it was asked to stop.
        throw;
    } catch (const std::exception&) {
        return nullptr; // a broken thumbnail: the main image is shown
    }
    if (raster.isNull() || raster.width() < fitted.width() || raster.height() < fitted.height())
        return nullptr;
    // Of the main image's shape (its height at its width within 2 per cent), so no padded or
    // unrelated picture stands for it.
    const double height = double(raster.width()) * main.height() / main.width();
    // A 320 x 240 thumbnail of a 4000 x 3000 image matches exactly, with 4.8 rows allowed. A 160 x
    // 120 one of a 6000 x 4000 image should be 106.7 high, 13.3 off where 2.4 is allowed, and is
    // refused. The floor of one row allows for rounding in rasters under 50 rows.
    if (std::abs(height - raster.height()) > std::max(1.0, raster.height() / 50.0))
        return nullptr;
    // Only the raster is the thumbnail's: the size, the field and the stream length passed on are
    // the main image's.
    return std::make_unique<TPicture>(*format, std::move(raster), main, field, header.length,
                                      bytes.size());
}

} // namespace blobview
