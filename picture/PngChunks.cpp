/*
 * Walks the chunks of a PNG held in memory and works out from its header how many bytes the
 * picture's rows take, without inflating anything. Two cheap readers trust little and check
 * little: one takes the header alone, the other adds up the IDAT bytes, and together they show
 * early that a picture cannot be complete. The full reader checks each chunk it passes and moves a
 * stage forward from header to data to end, giving up with an empty result at the first
 * irregularity. No state outlives a call, but the IDAT spans it returns point into the caller's
 * bytes, which must outlive them.
 */
#include "picture/PngChunks.h"

#include "picture/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

namespace blobview {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's default limits (pnglibconf.h): larger values are errors there.
constexpr std::uint32_t kMaxDimension = 1000000;
// Limit for every chunk after IHDR except IDAT, and the floor of the IDAT limit.
constexpr std::uint32_t kMaxChunkLength = 8000000;
constexpr std::uint32_t kMaxPngInteger = 0x7fffffff;

bool isLetter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bit 0x20 of the first letter is its lower-case bit: 'I' (0x49) gives critical, 't' (0x74)
// ancillary.
bool critical(const std::uint8_t* name) {
    return (name[0] & 0x20) == 0;
}

bool named(const std::uint8_t* name, const char* expected) {
    return std::memcmp(name, expected, 4) == 0;
}

/// The longest IDAT chunk libpng takes for this picture: its filtered data plus deflate's
/// worst overhead, at least the general chunk limit.
std::uint64_t idatLimit(const TPngHeader& h) {
    // Samples below 8 bits count as a whole byte, so the estimate errs upwards. Interlacing adds
    // six filter bytes a row.
    std::uint64_t rowFactor =
        std::uint64_t{h.width} * static_cast<std::uint64_t>(h.channels()) * (h.depth > 8 ? 2 : 1) +
        1 + (h.interlaced ? 6 : 0);
    // The division tests for a huge product first. 4000 x 3000 RGB at 8 bits has rowFactor 12001
    // and starts at 36003000.
    std::uint64_t limit =
        h.height > 0xffffffffu / rowFactor ? kMaxPngInteger : std::uint64_t{h.height} * rowFactor;
    // Capping the divisor makes long rows count several deflate blocks each. In the 4000 x 3000
    // example the overhead is 6 + 5 * 3001 = 15011, so the limit becomes 36018011.
    rowFactor = std::min<std::uint64_t>(rowFactor, 32566);
    limit += 6 + 5 * (limit / rowFactor + 1);
    limit = std::min<std::uint64_t>(limit, kMaxPngInteger);
    return std::max<std::uint64_t>(limit, kMaxChunkLength);
}

// Reads 13 bytes unchecked; both callers establish that they are there.
std::optional<TPngHeader> parseHeader(const std::uint8_t* data) {
    TPngHeader h;
    h.width = be32(data);
    h.height = be32(data + 4);
    h.depth = data[8];
    h.colour = data[9];
    // These bounds also keep the 32-bit rounding in pngPasses from wrapping.
    if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension)
        return std::nullopt;
    if (data[10] != 0 || data[11] != 0 || data[12] > 1) // compression, filter, interlace
        return std::nullopt;
    h.interlaced = data[12] == 1;
    const int d = h.depth;
    // Depth is tested against colour because later code relies on the pair: `1 << h.depth` stays
    // within the 256 palette entries.
    const bool depthFits = [&] {
        switch (h.colour) {
        case 0:
            return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
        case 3:
            return d == 1 || d == 2 || d == 4 || d == 8;
        case 2:
        case 4:
        case 6:
            return d == 8 || d == 16;
        default:
            return false;
        }
    }();
    if (!depthFits)
        return std::nullopt;
    return h;
}

} // namespace

std::vector<TPngPass> pngPasses(const TPngHeader& h) {
    // Each entry is x0, y0, dx, dy, in the order the passes follow each other in the stream.
    static constexpr TPngPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<TPngPass> passes;
    if (!h.interlaced)
        passes.push_back({0, 0, 1, 1});
    else
        passes.assign(std::begin(kAdam7), std::end(kAdam7));
    for (TPngPass& p : passes) {
        // Rounds up, after a test that stops the unsigned subtraction from wrapping. For x0 = 4
        // and dx = 8, a width of 5 gives (1 + 7) / 8 = 1 column and a width of 4 gives none.
        p.width = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
        p.height = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
        // Each row starts on a byte boundary: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
        p.rowBytes = (std::size_t{p.width} * static_cast<std::size_t>(h.bitsPerPixel()) + 7) / 8;
    }
    return passes;
}

std::uint64_t pngFilteredSize(const TPngHeader& h) {
    std::uint64_t size = 0;
    // A pass without columns has no filter bytes either, so it must be left out, just as the
    // direct decoder skips it. An interlaced 1 x 1 RGBA picture at 8 bits needs 5 bytes, all from
    // the first pass.
    for (const TPngPass& p : pngPasses(h))
        if (p.width > 0)
            size += std::uint64_t{p.height} * (p.rowBytes + 1);
    return size;
}

std::optional<TPngHeader> pngHeader(std::span<const std::uint8_t> bytes) {
    // The size test comes first so that the later reads stay inside the bytes. The CRC is neither
    // needed nor checked here.
    if (bytes.size() < 8 + 8 + 13 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        be32(bytes.data() + 8) != 13 || !named(bytes.data() + 12, "IHDR"))
        return std::nullopt;
    return parseHeader(bytes.data() + 16);
}

std::uint64_t pngIdatBytes(std::span<const std::uint8_t> bytes) {
    std::uint64_t total = 0;
    // Testing the size before subtracting 8 keeps short input from wrapping; such input gives 0.
    for (std::size_t at = 8; bytes.size() >= 8 && at <= bytes.size() - 8;) {
        const std::uint64_t length = be32(bytes.data() + at);
        const std::uint64_t left = bytes.size() - at - 8;
        // A cut chunk counts only for what is present: length 100 with 40 bytes left adds 40, then
        // the walk ends.
        if (named(bytes.data() + at + 4, "IDAT"))
            total += std::min(length, left);
        // The sum is 64-bit, so even a declared length of 0xffffffff cannot wrap past this test.
        if (length + 4 > left)
            break;
        at += static_cast<std::size_t>(length) + 12;
    }
    return total;
}

std::optional<std::string> pngDataShortfall(std::span<const std::uint8_t> bytes) {
    const auto header = pngHeader(bytes);
    if (!header)
        return std::nullopt;
    const std::uint64_t compressed = pngIdatBytes(bytes);
    // Ten IDAT bytes yield at most 10320, while a 100 x 100 RGB picture at 8 bits needs 100 * 301
    // = 30100, so it is reported.
    if (pngFilteredSize(*header) <= compressed * kMaxInflateRatio)
        return std::nullopt;
    return "The PNG data is too small for its picture: " + std::to_string(header->width) + " x " +
           std::to_string(header->height) + " pixels cannot come from " +
           std::to_string(compressed) + " bytes of image data";
}

int TPngHeader::channels() const {
    switch (colour) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    // Grey has one sample a pixel, and so has a palette picture, whose sample is an index.
    default:
        return 1;
    }
}

std::optional<TPngChunks> readPngChunks(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return std::nullopt;
    // The stage only moves forward, which is how a second run of IDAT or a late PLTE is noticed.
    enum class Stage { Header, BeforeData, Data, AfterData } stage = Stage::Header;
    TPngChunks chunks;
    bool havePalette = false;
    std::size_t at = 8;
    for (;;) {
        // Cannot wrap: `at` advances only past chunks found to lie wholly inside the bytes.
        const std::size_t left = bytes.size() - at;
        const std::uint8_t* chunk = bytes.data() + at;
        std::uint32_t length = 0;
        if (left >= 8) {
            length = be32(chunk);
            if (length > kMaxPngInteger || !std::all_of(chunk + 4, chunk + 8, isLetter))
                return std::nullopt;
            const bool data = named(chunk + 4, "IDAT");
            // The IDAT limit depends on the header, so it applies only once IHDR is read; IHDR's
            // own length is tested below.
            if (stage != Stage::Header &&
                length > (data ? idatLimit(chunks.header) : std::uint64_t{kMaxChunkLength}))
                return std::nullopt;
        }
        // Comparing with `left - 12` avoids adding to an unchecked length, and `left < 12` must be
        // tested first.
        if (left < 12 || length > left - 12) {
            // The file ends inside this chunk (or its header). All pixel data read before
            // it is a whole picture; a cut IDAT or a cut critical chunk other than IEND is not.
            if (stage != Stage::Data && stage != Stage::AfterData)
                return std::nullopt;
            if (left >= 8 && critical(chunk + 4) && !named(chunk + 4, "IEND") &&
                !named(chunk + 4, "IDAT"))
                return std::nullopt;
            if (left >= 8 && named(chunk + 4, "IDAT") && stage == Stage::Data)
                return std::nullopt; // the stream may go on in it: libpng decides
            chunks.consumed = bytes.size();
            return chunks;
        }
        const std::uint8_t* name = chunk + 4;
        const std::uint8_t* data = chunk + 8;
        // The CRC covers the name and the data but not the length field.
        if (libdeflate_crc32(0, name, std::size_t{length} + 4) != be32(data + length))
            return std::nullopt;
        // From here `at` is the end of this chunk, while `name` and `data` still point into it.
        at += std::size_t{length} + 12;

        if (stage == Stage::Header) {
            if (!named(name, "IHDR") || length != 13)
                return std::nullopt;
            const auto header = parseHeader(data);
            if (!header)
                return std::nullopt;
            chunks.header = *header;
            stage = Stage::BeforeData;
            continue;
        }
        const TPngHeader& h = chunks.header;
        // Both successful returns need a stage reached only through here, so a result has at least
        // one IDAT span, though it may be empty.
        if (named(name, "IDAT")) {
            if (stage == Stage::AfterData || (h.colour == 3 && !havePalette))
                return std::nullopt;
            stage = Stage::Data;
            chunks.idat.push_back({data, length});
            continue;
        }
        // IEND passes through here too, so its stage test below succeeds only when IDAT came
        // before it.
        if (stage == Stage::Data)
            stage = Stage::AfterData;
        if (named(name, "IEND")) {
            if (length != 0 || stage != Stage::AfterData)
                return std::nullopt;
            chunks.consumed = at;
            return chunks;
        }
        if (named(name, "PLTE")) {
            if (stage != Stage::BeforeData || havePalette || h.colour == 0 || h.colour == 4 ||
                length == 0 || length % 3 != 0 || length > 3 * 256)
                return std::nullopt;
            havePalette = true;
            // Only a palette picture uses it; libpng keeps at most 2^depth entries.
            chunks.paletteSize =
                std::min(static_cast<int>(length / 3), h.colour == 3 ? 1 << h.depth : 256);
            for (int i = 0; i < chunks.paletteSize; ++i)
                chunks.palette[static_cast<std::size_t>(i)] = std::uint32_t{data[3 * i]} << 16 |
                                                              std::uint32_t{data[3 * i + 1]} << 8 |
                                                              data[3 * i + 2];
            continue;
        }
        if (named(name, "tRNS")) {
            if (stage != Stage::BeforeData || chunks.transparency)
                return std::nullopt;
            switch (h.colour) {
            case 3:
                // The length bound keeps the copy inside `paletteAlpha` and requires PLTE to come
                // first.
                if (!havePalette || length == 0 ||
                    length > static_cast<std::uint32_t>(chunks.paletteSize))
                    return std::nullopt;
                chunks.alphaSize = static_cast<int>(length);
                std::copy(data, data + length, chunks.paletteAlpha.begin());
                break;
            case 0:
                if (length != 2)
                    return std::nullopt;
                chunks.transparentSample[0] = be16(data);
                break;
            case 2:
                if (length != 6)
                    return std::nullopt;
                for (int i = 0; i < 3; ++i)
                    chunks.transparentSample[static_cast<std::size_t>(i)] = be16(data + 2 * i);
                break;
            default: // a picture with an alpha channel: libpng ignores it
                return std::nullopt;
            }
            chunks.transparency = true;
            continue;
        }
        // Also refuses a repeated IHDR, since the first one is handled before this point.
        if (critical(name))
            return std::nullopt;
        // Any other ancillary chunk leaves the pixels as they are.
    }
}

} // namespace blobview
