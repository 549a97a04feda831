/*
 * Checks three ways of finding a picture's format: by its file extension, by a length-prefixed
 * extension in front of the picture, and by the picture's own bytes. Each way ends in a pointer to
 * a format row or in null, which the tests turn into a name and compare as text. The fields are
 * built by hand, valid ones beside variants that are cut short or changed in a byte or two, to pin
 * where a match must stop.
 */
#include "picture/PictureFormat.h"

#include "picture/IconDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace blobview;
using namespace std::string_view_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain literal becomes a view that ends at its first NUL. The sv suffix keeps the zeros, so the
// RIFF fields below carry it for their length bytes.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* nameOf(const TPictureFormat* format) {
    return format ? format->name : "none";
}

} // namespace

TEST(PictureFormatTable, RowsInTableOrderWithDistinctExtensions) {
    const auto rows = pictureFormats();
    ASSERT_EQ(rows.size(), 15u);
    const std::vector<std::string> lists = {
        "png", "xpm",         "bmp",  "cur",       "ico",  "icns", "jpeg;jpg;jpe;jfif", "tif;tiff",
        "gif", "pbm;pgm;ppm", "webp", "heic;heif", "avif", "jxl",  "svg;svgz"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].order, static_cast<int>(i) + 1);
        EXPECT_EQ(rows[i].extensions, lists[i]);
        // Compares addresses, not contents: the lookup by kind must hand back the table's own row,
        // and a copy would fail.
        EXPECT_EQ(&pictureFormat(rows[i].kind), &rows[i]);
    }
    // Only Apple icon images lack a signature.
    for (const auto& row : rows)
        EXPECT_EQ(row.signature == nullptr, row.kind == TPictureKind::Icns) << row.name;
}

struct ExtensionCase {
    const char* text;
    const char* expected; // format name, or "none"
};

// A lookup ignores letter case, drops at most one leading dot and then needs a whole list entry.
// `.JPG` finds JPEG, while `..jpg` still has a dot left and finds nothing. `web` is a mere prefix,
// `jpeg;jpg` is part of a stored list but not one entry, and `pnm` is in no list.
TEST(PictureFormatTable, FindsFormatByExtension) {
    const ExtensionCase cases[] = {
        {"jpg", "JPEG"},
        {".JPG", "JPEG"},
        {"Jfif", "JPEG"},
        {"jpe", "JPEG"},
        {"tiff", "TIFF"},
        {"TIF", "TIFF"},
        {"ppm", "PNM"},
        {"pbm", "PNM"},
        {"cur", "Windows cursor"},
        {"ico", "Windows icon"},
        {"icns", "Apple icon image"},
        {"png", "PNG"},
        {".gif", "GIF"},
        {"WebP", "WebP"},
        {"HEIC", "HEIF"},
        {"heif", "HEIF"},
        {".avif", "AVIF"},
        {"jxl", "JPEG XL"},
        {"svg", "SVG"},
        {"SVGZ", "SVG"},
        {"web", "none"},
        {"", "none"},
        {".", "none"},
        {"..jpg", "none"},
        {"jp", "none"},
        {"jpeg;jpg", "none"},
        {"jpg ", "none"},
        {"pnm", "none"},
        {"j", "none"},
        {";", "none"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(nameOf(findFormatByExtension(c.text)), c.expected) << '"' << c.text << '"';
}

// The field starts with a 32-bit little-endian count, then that many characters, then the picture.
// `length` covers count and characters together, so it is also the offset of the picture.
struct HeaderCase {
    const char* label;
    Bytes field;
    const char* expected;
    std::size_t length;
};

TEST(PictureFieldHeader, ReadsTheExtensionHeader) {
    // With no header, the first four bytes are picture data. As a signed little-endian number ff
    // d8 ff e0 is 0xe0ffd8ff, which is negative, so a bare JPEG cannot pass for a header.
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    // A count of 4 gives length 8 and a count of 3 gives 7; a dot is counted too. The count must
    // fit in what follows it: 5 with three bytes behind it fails, and so does 0x7fffffff, where
    // adding 4 would overflow a signed 32-bit sum.
    const HeaderCase cases[] = {
        {"plain JPEG: negative length", jpeg, "none", 0},
        {"jpeg", cat({4, 0, 0, 0, 'j', 'p', 'e', 'g'}, jpeg), "JPEG", 8},
        {".JPG", cat({4, 0, 0, 0, '.', 'J', 'P', 'G'}, jpeg), "JPEG", 8},
        {"Jfif", cat({4, 0, 0, 0, 'J', 'f', 'i', 'f'}, jpeg), "JPEG", 8},
        {"tiff", cat({4, 0, 0, 0, 't', 'i', 'f', 'f'}, bytesOf("II*")), "TIFF", 8},
        {"ico", cat({3, 0, 0, 0, 'i', 'c', 'o'}, {0, 0, 1, 0}), "Windows icon", 7},
        {"header only, nothing behind", {3, 0, 0, 0, 'p', 'n', 'g'}, "PNG", 7},
        {"jp names nothing", cat({2, 0, 0, 0, 'j', 'p'}, jpeg), "none", 0},
        {"length beyond the field", {5, 0, 0, 0, 'j', 'p', 'g'}, "none", 0},
        {"huge length", cat({0xff, 0xff, 0xff, 0x7f, 'j', 'p', 'g'}, jpeg), "none", 0},
        {"zero length", cat({0, 0, 0, 0}, jpeg), "none", 0},
        {"text with a NUL", cat({4, 0, 0, 0, 'j', 'p', 'g', 0}, jpeg), "none", 0},
        {"three bytes", {3, 0, 0}, "none", 0},
        {"empty", {}, "none", 0},
    };
    for (const auto& c : cases) {
        const auto header = readExtensionHeader(c.field);
        EXPECT_STREQ(nameOf(header.format), c.expected) << c.label;
        // A rejected header must also report 0, so a caller that skips `length` bytes stays at the
        // start of the field.
        EXPECT_EQ(header.length, c.length) << c.label;
    }
}

struct DetectCase {
    const char* label;
    Bytes field;
    const char* expected;
};

/// An icon file (type 1) or cursor file (type 2) of one image, a 1 x 1 32-bit bitmap with its
/// mask, passed through `change` at the byte offsets: 6 the entry, 22 the image.
Bytes iconFile(std::uint8_t type, const std::function<void(Bytes&)>& change = {}) {
    Bytes file = {0, 0, type, 0, 1, 0};
    // 48 bytes: a 40-byte bitmap header, one pixel as blue, green, red and alpha, and one mask row
    // padded to four bytes. The height says 2 for a picture one row high because colour and mask
    // rows are counted together.
    const Bytes image = {40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,   1, 0, 32, 0,
                         0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0,  0,
                         0,  0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 255, 0, 0, 0,  0};
    // The entry's size field lands at file offset 14 and its image offset at 18. The image starts
    // at 22, the 6-byte header plus this 16-byte entry, which makes the whole file 70 bytes.
    const Bytes entry = {1, 1, 0, 0,  1, 0, 32, 0, static_cast<std::uint8_t>(image.size()),
                         0, 0, 0, 22, 0, 0, 0};
    file = cat(cat(file, entry), image);
    if (change)
        change(file);
    return file;
}

TEST(PictureFieldDetection, FindsIconsAndCursorsOnlyByAWholeValidDirectory) {
    const Bytes png = bytesOf("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"sv);
    // Ones in both bytes of the count word make 257. With a count of 2 the directory needs 6 + 2 *
    // 16 = 38 bytes, so the image at 22 falls inside it. Losing the last byte leaves 69 where 22 +
    // 48 = 70 are needed. Offsets written as 22 + n are bitmap header fields: width at 4, planes
    // at 12, bits at 14, compression at 16.
    const DetectCase cases[] = {
        {"icon", iconFile(1), "Windows icon"},
        {"cursor", iconFile(2), "Windows cursor"},
        {"PNG image",
         iconFile(1,
                  [&](Bytes& f) {
                      f.resize(22);
                      f[14] = static_cast<std::uint8_t>(png.size());
                      f = cat(f, png);
                  }),
         "Windows icon"},
        {"type 3", iconFile(3), "none"},
        {"reserved word set", iconFile(1, [](Bytes& f) { f[1] = 1; }), "none"},
        {"no entries", iconFile(1, [](Bytes& f) { f[4] = 0; }), "none"},
        {"257 entries", iconFile(1, [](Bytes& f) { f[4] = 1, f[5] = 1; }), "none"},
        {"second entry missing", iconFile(1, [](Bytes& f) { f[4] = 2; }), "none"},
        {"image past the end", iconFile(1, [](Bytes& f) { f.pop_back(); }), "none"},
        {"image inside the directory", iconFile(1, [](Bytes& f) { f[18] = 10; }), "none"},
        {"empty image", iconFile(1, [](Bytes& f) { f[14] = 0; }), "none"},
        {"image of junk", iconFile(1, [](Bytes& f) { f[22] = 41; }), "none"},
        {"bitmap of 7 bits", iconFile(1, [](Bytes& f) { f[22 + 14] = 7; }), "none"},
        {"bitmap of 2 planes", iconFile(1, [](Bytes& f) { f[22 + 12] = 2; }), "none"},
        {"bitmap of no width", iconFile(1, [](Bytes& f) { f[22 + 4] = 0; }), "none"},
        {"bitmap compressed with RLE", iconFile(1, [](Bytes& f) { f[22 + 16] = 1; }), "none"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(nameOf(detectFormat(c.field)), c.expected) << c.label;

    // What a survey reads, the first bytes and the whole length: the rest is taken on trust.
    const Bytes icon = iconFile(1);
    // 30 bytes cover the directory and the first 8 of the image, its header size and width. The
    // image's end is therefore checked against the length passed separately, not against the span.
    const std::span<const std::uint8_t> head(icon.data(), 30);
    EXPECT_TRUE(iconDirectoryStartsWith(head, icon.size(), 1));
    EXPECT_FALSE(iconDirectoryStartsWith(head, icon.size(), 2));
    EXPECT_FALSE(iconDirectoryStartsWith(head, icon.size() - 1, 1)) << "the image past the end";
    EXPECT_TRUE(iconDirectoryStartsWith(icon, icon.size(), 1));
    const Bytes junk = iconFile(1, [](Bytes& f) { f[22] = 41; });
    // The wrong header size of 41 sits at offset 22, within the 30 bytes, so even the short look
    // rejects it.
    EXPECT_FALSE(iconDirectoryStartsWith(std::span(junk).first(30), junk.size(), 1));
}

// Matching starts at the first byte of the field. An extension header in front is not skipped
// here, so `2 0 0 0 j p` before a JPEG start gives none.
TEST(PictureFieldDetection, MatchesSignaturesInTableOrder) {
    // TIFF needs its full 8-byte header and a non-zero offset. An ftyp box must fit in the field:
    // 0x18 is 24, the size of the HEIC field, while 0x20 claims 32 of 20 bytes. An AV1 brand wins
    // over the generic mif1, whichever comes first. SVG goes by its root element, whose name must
    // be complete; the `>` inside the comment and inside the quoted entity must not end those
    // parts early.
    const DetectCase cases[] = {
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0}, "PNG"},
        {"PNG signature cut", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, "none"},
        {"XPM", bytesOf("/* XPM */\nstatic"), "XPM"},
        {"XPM without spaces", bytesOf("/*XPM*/\n"), "none"},
        {"BMP", bytesOf("BM"), "BMP"},
        {"JPEG", {0xff, 0xd8}, "JPEG"},
        {"JPEG wrong second byte", {0xff, 0xd9, 0xff}, "none"},
        {"TIFF little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0}, "TIFF"},
        {"TIFF big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8}, "TIFF"},
        {"TIFF offset in the high byte", {'I', 'I', 42, 0, 0, 0, 0, 1}, "TIFF"},
        {"TIFF first-directory offset 0", {'I', 'I', 42, 0, 0, 0, 0, 0, 9}, "none"},
        {"TIFF big-endian offset 0", {'M', 'M', 0, 42, 0, 0, 0, 0}, "none"},
        {"TIFF wrong byte order of 42", {'I', 'I', 0, 42, 8, 0, 0, 0}, "none"},
        {"TIFF header cut", {'I', 'I', 42, 0, 8, 0, 0}, "none"},
        {"GIF87a", bytesOf("GIF87a"), "GIF"},
        {"GIF89a", bytesOf("GIF89a\x01"), "GIF"},
        {"GIF88a", bytesOf("GIF88a"), "none"},
        {"P1", bytesOf("P1"), "PNM"},
        {"P6", bytesOf("P6\n1 1\n255\n"), "PNM"},
        {"P7", bytesOf("P7\nWIDTH 1"), "none"},
        {"P0", bytesOf("P0"), "none"},
        {"lower-case p", bytesOf("p6"), "none"},
        {"WebP", bytesOf("RIFF\x24\0\0\0WEBPVP8 "sv), "WebP"},
        {"WebP signature alone", bytesOf("RIFF\0\0\0\0WEBP"sv), "WebP"},
        {"WebP cut in its form type", bytesOf("RIFF\0\0\0\0WEB"sv), "none"},
        {"RIFF of another form", bytesOf("RIFF\x24\0\0\0WAVEfmt "sv), "none"},
        {"WEBP without RIFF", bytesOf("RIFX\x24\0\0\0WEBP"sv), "none"},
        {"HEIC",
         bytesOf("\0\0\0\x18"
                 "ftypheic\0\0\0\0mif1heic"sv),
         "HEIF"},
        {"HEIC of several images",
         bytesOf("\0\0\0\x10"
                 "ftypheix\0\0\0\0"sv),
         "HEIF"},
        {"generic HEIF",
         bytesOf("\0\0\0\x14"
                 "ftypmif1\0\0\0\0miaf"sv),
         "HEIF"},
        {"AVIF",
         bytesOf("\0\0\0\x18"
                 "ftypavif\0\0\0\0mif1miaf"sv),
         "AVIF"},
        {"AVIF sequence",
         bytesOf("\0\0\0\x10"
                 "ftypavis\0\0\0\0"sv),
         "AVIF"},
        {"generic with an AV1 brand",
         bytesOf("\0\0\0\x14"
                 "ftypmif1\0\0\0\0avif"sv),
         "AVIF"},
        {"ftyp box longer than the field",
         bytesOf("\0\0\0\x20"
                 "ftypheic\0\0\0\0mif1"sv),
         "none"},
        {"ftyp box too short",
         bytesOf("\0\0\0\x08"
                 "ftypheic\0\0\0\0"sv),
         "none"},
        {"MP4 video",
         bytesOf("\0\0\0\x14"
                 "ftypisom\0\0\0\0mp41"sv),
         "none"},
        {"JPEG XL codestream", {0xff, 0x0a, 0xfa}, "JPEG XL"},
        {"JPEG XL container",
         {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a, 0},
         "JPEG XL"},
        {"JPEG XL container cut", {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87}, "none"},
        {"SVG", bytesOf("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "SVG"},
        {"SVG after a declaration, a comment and a document type",
         bytesOf("\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- a -> b -->\n"
                 "<!DOCTYPE svg [<!ENTITY x \"<g>\">]>\n<svg>"),
         "SVG"},
        {"SVG with a prefix", bytesOf("<s:svg xmlns:s=\"http://www.w3.org/2000/svg\">"), "SVG"},
        {"SVG root name cut", bytesOf("<?xml version=\"1.0\"?><sv"), "none"},
        {"root named svgx", bytesOf("<svgx>"), "none"},
        {"HTML holding an SVG", bytesOf("<html><svg></svg></html>"), "none"},
        {"text before the root", bytesOf("hello <svg>"), "none"},
        {"icon directory alone", {0, 0, 1, 0, 1, 0, 16, 16}, "none"},
        {"cursor directory alone", {0, 0, 2, 0, 1, 0, 16, 16}, "none"},
        {"icns without header", bytesOf("icns\0\0\0\x08"), "none"},
        {"header bytes where a signature belongs", {2, 0, 0, 0, 'j', 'p', 0xff, 0xd8}, "none"},
        {"one byte", {0xff}, "none"},
        {"two bytes of nothing", {'B', 'X'}, "none"},
        {"three bytes", {'G', 'I', 'F'}, "none"},
        {"empty", {}, "none"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(nameOf(detectFormat(c.field)), c.expected) << c.label;
}
