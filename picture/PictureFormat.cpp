/*
 * Finds a picture's format in one constant table, either by name or by content.
 * readExtensionHeader cuts the name out of a field and looks it up with findFormatByExtension,
 * while detectFormat runs the rows' signature tests on the bytes. Rows are handed out as pointers
 * or references into the table itself, so they stay valid for the whole run and nobody has to free
 * them.
 */
#include "picture/PictureFormat.h"

#include "core/Text.h"
#include "picture/HeifDecoder.h"
#include "picture/IconDirectory.h"
#include "picture/JxlDecoder.h"
#include "picture/SvgDecoder.h"

#include <algorithm>
#include <array>
#include <string>

namespace blobview {

namespace {

// The cast matters where char is signed: the prefix character 0x89 would be negative there and
// never equal the byte 0x89.
bool startsWith(std::span<const std::uint8_t> field, std::string_view prefix) {
    return field.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), field.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool isPng(std::span<const std::uint8_t> f) {
    return startsWith(f, std::string_view("\x89PNG\r\n\x1a\n", 8));
}
bool isXpm(std::span<const std::uint8_t> f) {
    return startsWith(f, "/* XPM */");
}
bool isBmp(std::span<const std::uint8_t> f) {
    return startsWith(f, "BM");
}
bool isJpeg(std::span<const std::uint8_t> f) {
    return startsWith(f, "\xff\xd8");
}

bool isTiff(std::span<const std::uint8_t> f) {
    if (f.size() < 8)
        return false;
    // Bytes 4 to 7 hold the offset of the first directory; whether it is zero reads the same in
    // either byte order.
    const bool offsetNonZero = f[4] != 0 || f[5] != 0 || f[6] != 0 || f[7] != 0;
    // Byte order "II" is little-endian, "MM" big-endian; 42 follows in that order.
    if (f[0] == 'I' && f[1] == 'I')
        return f[2] == 42 && f[3] == 0 && offsetNonZero;
    if (f[0] == 'M' && f[1] == 'M')
        return f[2] == 0 && f[3] == 42 && offsetNonZero;
    return false;
}

bool isGif(std::span<const std::uint8_t> f) {
    return startsWith(f, "GIF87a") || startsWith(f, "GIF89a");
}
bool isPnm(std::span<const std::uint8_t> f) {
    return f.size() >= 2 && f[0] == 'P' && f[1] >= '1' && f[1] <= '6';
}
// A RIFF container (any chunk length) whose form type is WEBP.
bool isWebp(std::span<const std::uint8_t> f) {
    // The size test has to come before subspan(8), which needs at least 8 bytes.
    return startsWith(f, "RIFF") && f.size() >= 12 && startsWith(f.subspan(8), "WEBP");
}

// Row order decides which signature wins in detectFormat. Keep `order` in step with the position
// and the array size equal to the number of rows: a larger size would add rows whose extensions
// pointer is null, which listHolds cannot read.
constexpr std::array<TPictureFormat, 15> kFormats{{
    {1, TPictureKind::Png, "PNG", "png", nullptr, isPng},
    {2, TPictureKind::Xpm, "XPM", "xpm", "xpm", isXpm},
    {3, TPictureKind::Bmp, "BMP", "bmp", "bmp", isBmp},
    {4, TPictureKind::Cursor, "Windows cursor", "cur", "cur", isCursorFile},
    {5, TPictureKind::Icon, "Windows icon", "ico", "ico", isIconFile},
    {6, TPictureKind::Icns, "Apple icon image", "icns", "icns", nullptr},
    {7, TPictureKind::Jpeg, "JPEG", "jpeg;jpg;jpe;jfif", nullptr, isJpeg},
    {8, TPictureKind::Tiff, "TIFF", "tif;tiff", "tiff", isTiff},
    {9, TPictureKind::Gif, "GIF", "gif", "gif", isGif},
    // Qt's PNM reader reads every P1 to P6 variant whichever of its names it is given.
    {10, TPictureKind::Pnm, "PNM", "pbm;pgm;ppm", "ppm", isPnm},
    {11, TPictureKind::Webp, "WebP", "webp", "webp", isWebp},
    {12, TPictureKind::Heif, "HEIF", "heic;heif", nullptr, isHeifFile},
    {13, TPictureKind::Avif, "AVIF", "avif", nullptr, isAvifFile},
    {14, TPictureKind::Jxl, "JPEG XL", "jxl", nullptr, isJxlFile},
    {15, TPictureKind::Svg, "SVG", "svg;svgz", nullptr, isSvgFile},
}};

// Compares whole entries only. For "tiff" in "tif;tiff" the first pass compares "tif" and drops 4
// characters; the second finds no ";" and so compares all that is left, "tiff".
bool listHolds(std::string_view list, std::string_view extension) {
    while (true) {
        const auto end = list.find(';');
        if (list.substr(0, end) == extension)
            return true;
        if (end == std::string_view::npos)
            return false;
        list.remove_prefix(end + 1);
    }
}

} // namespace

std::span<const TPictureFormat> pictureFormats() {
    return kFormats;
}

const TPictureFormat& pictureFormat(TPictureKind kind) {
    // The search result is dereferenced without a test for the end, so a new kind needs its row in
    // the table.
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [kind](const TPictureFormat& f) { return f.kind == kind; });
}

const TPictureFormat* findFormatByExtension(std::string_view extension) {
    // ASCII only: every extension in the table is ASCII, so other bytes can never match.
    const std::string lower = lowerAscii(extension);
    // A view into `lower`, which must outlive the search; the pointer returned refers to the table
    // instead.
    std::string_view text(lower);
    // Only one dot goes: ".png" finds the PNG row, "..png" finds nothing, and "." is left empty.
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    if (text.empty())
        return nullptr;
    for (auto row = kFormats.rbegin(); row != kFormats.rend(); ++row)
        if (listHolds(row->extensions, text))
            return &*row;
    return nullptr;
}

TExtensionHeader readExtensionHeader(std::span<const std::uint8_t> field) {
    // This also keeps size() - 4 below from wrapping round.
    if (field.size() < 4)
        return {};
    // Each byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    const auto raw =
        static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
        static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
    const auto length = static_cast<std::int32_t>(raw);
    // Zero or negative: an empty text, which names nothing. Never trust more than is there.
    if (length <= 0 || static_cast<std::size_t>(length) > field.size() - 4)
        return {};
    const auto text = field.subspan(4, static_cast<std::size_t>(length));
    const auto* format = findFormatByExtension(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!format)
        return {};
    // For the bytes 3, 0, 0, 0 and then "png" this gives the PNG row and 7, the index where the
    // picture starts.
    return {format, 4 + text.size()};
}

const TPictureFormat* detectFormat(std::span<const std::uint8_t> field) {
    // The null test must come first: the Icns row has no signature function to call.
    for (const auto& row : kFormats)
        if (row.signature && row.signature(field))
            return &row;
    return nullptr;
}

} // namespace blobview
