#include "picture/PngDirectDecoder.h"

#include "picture/PngChunks.h"
#include "picture/PngUnfilter.h"
#include "picture/RasterBlock.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <vector>

namespace blobview {

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

/// libpng's png_set_scale_16: the 16-bit sample to 8 bits, rounded.
inline std::uint32_t scale16(const std::uint8_t* sample) {
    const int high = sample[0];
    return static_cast<std::uint8_t>(high + (((sample[1] - high + 128) * 65535) >> 24));
}

inline std::uint16_t sample16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

inline QRgb argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

/// Converts one unfiltered row of `count` pixels to 0xAARRGGBB, every `step` pixels of `out`.
class RowConverter {
public:
    explicit RowConverter(const TPngChunks& chunks) : c_(chunks), h_(chunks.header) {}

    void operator()(const std::uint8_t* row, std::uint32_t count, QRgb* out,
                    std::size_t step) const {
        const bool t = c_.transparency;
        switch (h_.colour) {
        case 0:
            if (h_.depth == 16) {
                for (std::uint32_t i = 0; i < count; ++i, row += 2, out += step) {
                    const std::uint32_t g = scale16(row);
                    const bool clear = t && sample16(row) == c_.transparentSample[0];
                    *out = argb(clear ? 0 : 255, g, g, g);
                }
            } else {
                const int depth = h_.depth;
                const std::uint32_t mask = (1u << depth) - 1;
                const std::uint32_t clearValue = c_.transparentSample[0] & mask;
                const std::uint32_t factor = 255 / mask; // 255, 0x55, 0x11 or 1
                for (std::uint32_t i = 0; i < count; ++i, out += step) {
                    const std::uint32_t v = packed(row, i, depth, mask);
                    const std::uint32_t g = v * factor;
                    *out = argb(t && v == clearValue ? 0 : 255, g, g, g);
                }
            }
            break;
        case 2:
            if (h_.depth == 16) {
                for (std::uint32_t i = 0; i < count; ++i, row += 6, out += step) {
                    const bool clear = t && sample16(row) == c_.transparentSample[0] &&
                                       sample16(row + 2) == c_.transparentSample[1] &&
                                       sample16(row + 4) == c_.transparentSample[2];
                    *out = argb(clear ? 0 : 255, scale16(row), scale16(row + 2), scale16(row + 4));
                }
            } else if (t) {
                const std::uint32_t r = c_.transparentSample[0] & 0xff,
                                    g = c_.transparentSample[1] & 0xff,
                                    b = c_.transparentSample[2] & 0xff;
                for (std::uint32_t i = 0; i < count; ++i, row += 3, out += step) {
                    const bool clear = row[0] == r && row[1] == g && row[2] == b;
                    *out = argb(clear ? 0 : 255, row[0], row[1], row[2]);
                }
            } else {
                for (std::uint32_t i = 0; i < count; ++i, row += 3, out += step)
                    *out = argb(255, row[0], row[1], row[2]);
            }
            break;
        case 3: {
            const int depth = h_.depth;
            const std::uint32_t mask = (1u << depth) - 1;
            for (std::uint32_t i = 0; i < count; ++i, out += step) {
                const std::uint32_t index = depth == 8 ? row[i] : packed(row, i, depth, mask);
                const std::uint32_t alpha =
                    static_cast<int>(index) < c_.alphaSize ? c_.paletteAlpha[index] : 255;
                *out = alpha << 24 | c_.palette[index];
            }
            break;
        }
        case 4: // 8-bit grey and alpha (16-bit goes to libpng)
            for (std::uint32_t i = 0; i < count; ++i, row += 2, out += step)
                *out = argb(row[1], row[0], row[0], row[0]);
            break;
        default: // 6: 8-bit RGBA (16-bit RGBA goes to libpng)
            for (std::uint32_t i = 0; i < count; ++i, row += 4, out += step)
                *out = argb(row[3], row[0], row[1], row[2]);
            break;
        }
    }

private:
    /// Sample `i` of a row packed below 8 bits, the leftmost pixel in the high bits.
    static std::uint32_t packed(const std::uint8_t* row, std::uint32_t i, int depth,
                                std::uint32_t mask) {
        const std::size_t bit = std::size_t{i} * static_cast<std::size_t>(depth);
        return (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & mask;
    }

    const TPngChunks& c_;
    const TPngHeader& h_;
};

std::optional<TDecodedImage> decode(std::span<const std::uint8_t> bytes,
                                    const TDecodeContext& context) {
    const std::optional<TPngChunks> chunks = readPngChunks(bytes);
    if (!chunks)
        return std::nullopt;
    const TPngHeader& h = chunks->header;
    // 16-bit grey with alpha keeps its 16 bits: libpng's.
    if (!rasterFits(h.width, h.height) || h.bitsPerPixel() > 32 || (h.colour == 4 && h.depth == 16))
        return std::nullopt;

    const std::vector<TPngPass> passes = pngPasses(h);
    const auto inflatedSize = static_cast<std::size_t>(pngFilteredSize(h));

    std::span<const std::uint8_t> stream = chunks->idat.front();
    std::vector<std::uint8_t> joined;
    if (chunks->idat.size() > 1) {
        std::size_t total = 0;
        for (const auto& part : chunks->idat)
            total += part.size();
        joined.reserve(total);
        for (const auto& part : chunks->idat)
            joined.insert(joined.end(), part.begin(), part.end());
        stream = joined;
    }
    // libpng takes the window size from the stream's header and refuses a distance beyond
    // it; libdeflate always allows 32 KiB. Only a 32 KiB window reads the same in both.
    if (stream.empty() || (stream[0] & 0x0f) != 8 || (stream[0] >> 4) != 7)
        return std::nullopt;

    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater)
        return std::nullopt;

    // A picture that is not interlaced is inflated into the end of the raster's own block, so
    // no second picture-sized buffer is touched. A filtered row is shorter than its pixel row
    // (4 bytes a pixel), or one byte longer for RGBA, where the block is that much longer
    // than the raster; either way, with the filtered rows ending where the block ends, row
    // y's pixels end before row y + 1's filtered bytes begin, and row y's own filtered bytes
    // are unfiltered into a separate row before its pixels are written.
    const bool alpha = h.colour == 4 || h.colour == 6 || chunks->transparency;
    QImage raster = rasterInBlock(static_cast<int>(h.width), static_cast<int>(h.height),
                                  alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
                                  h.interlaced ? 0 : inflatedSize);
    if (raster.isNull())
        return std::nullopt;
    std::unique_ptr<std::uint8_t[]> separate;
    std::uint8_t* filtered = nullptr;
    if (h.interlaced) {
        separate.reset(new std::uint8_t[inflatedSize]);
        filtered = separate.get();
    } else {
        const std::size_t block =
            std::max(inflatedSize, static_cast<std::size_t>(raster.sizeInBytes()));
        filtered = raster.bits() + block - inflatedSize;
    }
    std::size_t streamUsed = 0, rowsMade = 0;
    if (libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), filtered,
                                      inflatedSize, &streamUsed, &rowsMade) != LIBDEFLATE_SUCCESS ||
        streamUsed != stream.size() || rowsMade != inflatedSize)
        return std::nullopt;
    joined = {};

    const int bpp = std::max(1, h.bitsPerPixel() / 8);
    const RowConverter convert(*chunks);
    std::size_t longestRow = 0;
    for (const TPngPass& p : passes)
        longestRow = std::max(longestRow, p.rowBytes);
    // The unfiltered row and the one before it; a pass starts after a row of zeros.
    std::vector<std::uint8_t> unfiltered(2 * longestRow);
    const std::uint8_t* at = filtered;
    for (const TPngPass& p : passes) {
        if (p.width == 0)
            continue;
        std::uint8_t* row = unfiltered.data();
        std::uint8_t* prior = row + longestRow;
        std::fill(prior, prior + p.rowBytes, std::uint8_t{0});
        for (std::uint32_t j = 0; j < p.height; ++j) {
            context.throwIfCancelled();
            if (!unfilterPngRow(at[0], at + 1, prior, row, p.rowBytes, bpp))
                return std::nullopt;
            auto* line =
                reinterpret_cast<QRgb*>(raster.scanLine(static_cast<int>(p.y0 + j * p.dy)));
            convert(row, p.width, line + p.x0, p.dx);
            std::swap(row, prior);
            at += p.rowBytes + 1;
        }
    }
    const QSize size = raster.size();
    return TDecodedImage{std::move(raster), size, chunks->consumed};
}

} // namespace

std::optional<TDecodedImage> decodePngDirect(std::span<const std::uint8_t> bytes,
                                             const TDecodeContext& context) {
    try {
        return decode(bytes, context);
    } catch (const std::bad_alloc&) {
        return std::nullopt; // libpng reads row by row, with less memory
    }
}

} // namespace blobview
