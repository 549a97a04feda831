#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace blobview {

enum class TPictureKind {
    Png,
    Xpm,
    Bmp,
    Cursor,
    Icon,
    Icns,
    Jpeg,
    Tiff,
    Gif,
    Pnm,
    Webp,
    Heif,
    Avif,
    Jxl,
    Svg
};

/// One row of the picture format table: how a picture field names or shows its format.
struct TPictureFormat {
    int order; ///< 1-based position in the table
    TPictureKind kind;
    const char* name;       ///< e.g. "Windows icon"
    const char* extensions; ///< lower-case, ";"-separated, e.g. "jpeg;jpg;jpe;jfif"
    /// Qt image reader format that decodes this row; null for the rows with codecs of our own.
    const char* qtFormat;
    /// The row's content signature test; null for the rows recognised only by a header.
    bool (*signature)(std::span<const std::uint8_t> field);
};

/// The rows in table order: the ten classic formats, then WebP, HEIF, AVIF, JPEG XL and SVG.
std::span<const TPictureFormat> pictureFormats();

/// The row of `kind`; every kind has exactly one row.
const TPictureFormat& pictureFormat(TPictureKind kind);

/// The row whose extension list holds `extension` (lower-cased, one leading "." removed, exact
/// match of a ";"-entry). Rows are searched last to first. Null when none matches or the
/// extension is empty.
const TPictureFormat* findFormatByExtension(std::string_view extension);

/// The extension header at the start of a picture field. `length` is the header's size in
/// bytes (4 + L) when it names a row; otherwise format is null and length is 0, so reading
/// starts again at byte 0.
struct TExtensionHeader {
    const TPictureFormat* format = nullptr;
    std::size_t length = 0;
};

/// Reads the optional header: a 32-bit little-endian signed length L, then L bytes of text
/// naming the format. A length beyond the field's end means there is no header.
TExtensionHeader readExtensionHeader(std::span<const std::uint8_t> field);

/// Content detection: the first row, in table order, whose signature matches the leading bytes.
/// Null if none does (Apple icon images are never detected; icons and cursors only when their
/// whole directory is valid).
const TPictureFormat* detectFormat(std::span<const std::uint8_t> field);

} // namespace blobview
