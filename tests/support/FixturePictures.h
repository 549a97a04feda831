#pragma once

#include <QColor>
#include <QImage>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string_view>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

/// Byte writers for hand-made files.
void append(Bytes& out, std::string_view text);
void appendLe16(Bytes& out, unsigned v);
void appendLe32(Bytes& out, std::uint32_t v);
void appendBe32(Bytes& out, std::uint32_t v);

/// Colours of the two halves of patternImage(): left and right.
inline const QColor kPatternLeft{200, 30, 40};
inline const QColor kPatternRight{20, 60, 210};

/// Whether each of red, green and blue differs by at most `tolerance`.
::testing::AssertionResult colourNear(QColor actual, QColor expected, int tolerance);

/// A w x h picture: left half kPatternLeft, right half kPatternRight (opaque, RGB32).
QImage patternImage(int width, int height);

/// `image` written by Qt's writer for `qtFormat` ("png", "bmp", "xpm", "ico", "cur", "icns",
/// "tiff", "ppm", "pgm", "pbm", ...).
Bytes qtFile(const QImage& image, const char* qtFormat);

/// A GIF89a of one image (Qt has no GIF writer; the project's own encoder writes it), the
/// picture's own colours as the global table (at most 256, in the order they first appear).
/// `transparent` marks one colour index as transparent (-1 for none).
Bytes gifFile(const QImage& image, int transparent = -1);

enum class JpegColour { Rgb, Grey, Cmyk, Ycck };

struct JpegOptions {
    JpegColour colour = JpegColour::Rgb;
    bool progressive = false;
    int quality = 90;
    bool fullChroma = false;       ///< 4:4:4 instead of libjpeg's default 4:2:0
    bool scanPerComponent = false; ///< sequential, one scan for each component
};

/// `image` written by libjpeg. Cmyk and Ycck files carry an Adobe marker with inverted CMYK
/// values, as Adobe's programs write them.
Bytes jpegFile(const QImage& image, const JpegOptions& options = {});

/// libjpeg left to itself: every scan, its default block smoothing, the accurate DCT, at
/// 1/scale, into an RGB32 raster. The reference decoders and benchmarks compare against.
QImage bareJpegDecode(std::span<const std::uint8_t> jpeg, unsigned scale);

/// A progressive JPEG with at least `minimumScans` scans (valid successive approximation;
/// at most 2080 scans for a colour picture).
Bytes manyScanJpeg(const QImage& image, int minimumScans);

/// A progressive grey JPEG of `image`: its DC scan, its AC scan, then `repeats` copies of the
/// AC scan, each of which libjpeg decodes again to the same coefficients.
Bytes repeatedScanJpeg(const QImage& image, int repeats);

/// `jpeg` with its frame header claiming width x height.
Bytes withJpegFrameSize(Bytes jpeg, int width, int height);

/// A JPEG whose frame header claims width x height (the data behind it is that of a small
/// picture), baseline or progressive.
Bytes jpegClaimingSize(int width, int height, bool progressive = false);

/// An arithmetic-coded grey JPEG whose frame header claims width x height and whose one scan
/// holds no data at all (its header is followed by the end-of-image marker). The arithmetic
/// decoder reads zeros past the end of a scan without a warning.
Bytes arithmeticJpegWithEmptyScan(int width, int height);

/// A PNG holding only a signature and an IHDR (valid CRC) claiming width x height.
Bytes pngClaimingSize(std::uint32_t width, std::uint32_t height);

/// A BMP file header and info header claiming width x height at 24 bits, without pixels.
Bytes bmpClaimingSize(std::int32_t width, std::int32_t height);

/// `image` as an Adam7-interlaced 8-bit RGBA PNG written by libpng (Qt writes no interlaced
/// PNG).
Bytes interlacedPng(const QImage& image);

/// A 16-bit grey-and-alpha PNG written by libpng: each pixel's red as the grey sample.
Bytes greyAlpha16Png(const QImage& image);

/// A PNG written field by field: random samples (the first pixel all zero bits), row filters
/// cycling through all five types, one zlib stream with a 32 KiB window.
struct PngLayout {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int depth = 8;
    int colour = 2; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
    Bytes palette;            // PLTE data; none when empty
    Bytes transparency;       // tRNS data; none when empty
    std::size_t idatSize = 0; // IDAT chunks of at most this many bytes; 0 for one chunk
    unsigned seed = 1;
};
Bytes pngOfLayout(const PngLayout& layout);

/// A PNG chunk: length, type, data and CRC.
Bytes pngChunk(std::string_view type, const Bytes& data);

/// The picture field's extension header: 32-bit little-endian length, then `text`, then `file`.
Bytes withHeader(std::string_view text, const Bytes& file);

/// `jpeg` with an Exif block (APP1 after its start-of-image marker) whose first directory holds
/// `orientation` (1-8) and whose second points at `thumbnail`, claimed `claimedLength` bytes
/// long (its true length when 0).
Bytes withExifThumbnail(const Bytes& jpeg, const Bytes& thumbnail, int orientation = 1,
                        std::uint32_t claimedLength = 0);

/// The first `count` bytes of `bytes`.
Bytes truncated(const Bytes& bytes, std::size_t count);

} // namespace fixtures
