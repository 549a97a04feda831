#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace blobview {

/// The IHDR fields the pixels depend on.
struct TPngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;  // bits a sample: 1, 2, 4, 8 or 16
    int colour = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;

    int channels() const;
    int bitsPerPixel() const { return channels() * depth; }
};

/// One Adam7 pass (or the whole picture when not interlaced): where its pixels land, its size
/// and the bytes of one of its rows without the filter byte.
struct TPngPass {
    std::uint32_t x0, y0, dx, dy;
    std::uint32_t width = 0, height = 0;
    std::size_t rowBytes = 0;
};

std::vector<TPngPass> pngPasses(const TPngHeader& h);

/// Bytes of the filtered rows, filter bytes included: what the IDAT stream must inflate to.
std::uint64_t pngFilteredSize(const TPngHeader& h);

/// The most a zlib stream inflates to per byte: deflate codes 258 bytes in 2 bits at best.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

/// The IHDR at the start of `bytes` when it is one libpng accepts.
std::optional<TPngHeader> pngHeader(std::span<const std::uint8_t> bytes);

/// Bytes of IDAT data in the chunks of `bytes`, as far as the chunks' lengths lead and the
/// bytes go (CRCs unchecked).
std::uint64_t pngIdatBytes(std::span<const std::uint8_t> bytes);

/// The decoding failure's text when `bytes` is a PNG whose rows need more than its IDAT data
/// can inflate to; nothing for every other file.
std::optional<std::string> pngDataShortfall(std::span<const std::uint8_t> bytes);

/// What the pixels need from a PNG's chunks, read by the rules libpng applies to a
/// well-formed file.
struct TPngChunks {
    TPngHeader header;
    /// PLTE entries as 0xRRGGBB, at most 2^depth for a palette picture; entries past
    /// `paletteSize` are black, as libpng leaves them.
    std::array<std::uint32_t, 256> palette{};
    int paletteSize = 0;
    /// tRNS: alpha of the first `alphaSize` palette entries, or the one transparent grey or
    /// RGB sample value (as stored, 16 bits).
    bool transparency = false;
    std::array<std::uint8_t, 256> paletteAlpha{};
    int alphaSize = 0;
    std::array<std::uint16_t, 3> transparentSample{};
    /// The IDAT chunks' data, in file order.
    std::vector<std::span<const std::uint8_t>> idat;
    /// End of the IEND chunk, or the end of the bytes when the file ends after its pixel
    /// data (IEND or a later chunk cut away).
    std::size_t consumed = 0;
};

/// The chunks of a PNG whose structure is regular: signature, valid IHDR first, every CRC
/// right, PLTE and tRNS where they belong, one run of IDAT, no unknown critical chunk, no
/// chunk beyond libpng's size limits. Anything else gives nothing: libpng's own reading then
/// decides what the file is (it warns about, skips or refuses what is irregular).
std::optional<TPngChunks> readPngChunks(std::span<const std::uint8_t> bytes);

} // namespace blobview
