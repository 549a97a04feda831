#pragma once

#include "picture/PictureFormat.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <span>

namespace blobview {

/// How the stored pixels are turned to be seen as meant: the EXIF orientation values 1-8.
/// 1 leaves them as they are; 5-8 swap width and height.
enum class TOrientation : std::uint8_t {
    Normal = 1,
    MirrorHorizontal = 2,
    Rotate180 = 3,
    MirrorVertical = 4,
    Transpose = 5,
    Rotate90 = 6, ///< clockwise
    Transverse = 7,
    Rotate270 = 8,
};

/// Whether a decoded picture is turned as its file says (the default) or shown as stored.
enum class TOrientationUse { Apply, Ignore };

/// The orientation recorded in a picture's own bytes: the Exif block of a JPEG (APP1), a PNG
/// (eXIf) or a WebP (EXIF), or the first directory of a TIFF file. Normal when the file holds
/// none, the value is not 1-8, or the structure around it is broken; never reads outside
/// `bytes`.
TOrientation pictureOrientation(TPictureKind kind, std::span<const std::uint8_t> bytes);

/// The orientation tag of an Exif block: TIFF structure ("II*\0" or "MM\0*"), optionally after
/// "Exif\0\0". Normal when there is none.
TOrientation exifOrientation(std::span<const std::uint8_t> exif);

/// The first APP1 segment of a JPEG that holds an Exif block, before the first scan ("Exif\0\0"
/// and the TIFF structure); empty when there is none or the segments around it are broken.
std::span<const std::uint8_t> jpegExifBlock(std::span<const std::uint8_t> jpeg);

/// Whether the orientation swaps width and height.
bool swapsAxes(TOrientation orientation);
/// `size` as it is after turning.
QSize orientedSize(QSize size, TOrientation orientation);
/// The pixels turned as `orientation` says.
QImage orientedImage(const QImage& image, TOrientation orientation);

} // namespace blobview
