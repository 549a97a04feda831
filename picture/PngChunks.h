#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
