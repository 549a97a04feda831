/*
 * Checks that BMP, GIF and Apple icon data is all there by stepping from one length field to the
 * next, without decoding pixels. Each check keeps a position or computes an end and compares it
 * with the size of the data. The little-endian and big-endian readers at the top do no bounds
 * checks, so every caller first makes sure that the bytes it reads exist.
 */
#include "picture/PictureStructure.h"

#include <algorithm>
#include <cstdlib>

namespace blobview {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

enum : std::uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlpha = 6 };

// Walks the stream in byte pairs. A skip may carry `at` past the end of the data; the loop test
// then fails and the stream counts as incomplete.
bool rleIsComplete(std::span<const std::uint8_t> b, std::size_t at, bool fourBit) {
    while (at + 2 <= b.size()) {
        const std::uint8_t count = b[at];
        const std::uint8_t code = b[at + 1];
        at += 2;
        if (count != 0 || code == 0)
            continue; // an encoded run, or the end of a line
        if (code == 1)
            return true; // end of bitmap
        if (code == 2) {
            at += 2; // delta
            continue;
        }
        // A code of 3 or more is a count of literal pixels. Five pixels take 5 bytes at 8 bits or
        // (5 + 1) / 2 = 3 at 4 bits, padded to 6 and 4.
        std::size_t literal = fourBit ? (code + 1u) / 2 : code;
        at += literal + (literal & 1); // absolute runs are padded to 16 bits
    }
    return false;
}

} // namespace

bool bmpIsComplete(std::span<const std::uint8_t> b) {
    if (b.size() < 18)
        return false;
    const std::uint32_t offset = le32(b, 10);
    const std::uint32_t infoSize = le32(b, 14);
    std::uint64_t width = 0, height = 0, bits = 0;
    std::uint32_t compression = kBiRgb;
    // The 12-byte header has 16-bit sizes and no compression field, so kBiRgb stands. It starts at
    // byte 14 and thus ends at 26.
    if (infoSize == 12) {
        if (b.size() < 26)
            return false;
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else if (infoSize >= 40) {
        if (b.size() < 34)
            return false;
        width = le32(b, 18);
        // A negative height marks rows stored top down. Taking the absolute value in 64 bits also
        // covers the lowest 32-bit value.
        height = static_cast<std::uint64_t>(std::llabs(static_cast<std::int32_t>(le32(b, 22))));
        bits = le16(b, 28);
        compression = le32(b, 30);
    } else {
        return true; // unknown layout: the reader decides
    }
    // Pixel data cannot start inside the headers: an offset of 0 with a 40-byte info header gives
    // 54.
    const std::uint64_t start = std::max<std::uint64_t>(offset, 14 + std::uint64_t{infoSize});
    if (compression == kBiRle8 || compression == kBiRle4)
        return start <= b.size() &&
               rleIsComplete(b, static_cast<std::size_t>(start), compression == kBiRle4);
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlpha)
        return true;
    if (width > 0x7fffffff || bits > 64)
        return true; // the reader refuses these itself
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 = 12
    // bytes.
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    return start + stride * height <= b.size();
}

bool gifIsComplete(std::span<const std::uint8_t> b) {
    if (b.size() < 13)
        return false;
    // The 6-byte signature and the 7-byte screen descriptor.
    std::size_t at = 13;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes: 6 bytes for n = 0, 768 for n = 7.
    if (b[10] & 0x80)
        at += 3u << ((b[10] & 7) + 1); // global colour table
    // Leaves `at` just after the zero-length block that ends the chain; false if the data ends
    // before it.
    auto skipSubBlocks = [&] {
        while (at < b.size()) {
            const std::size_t size = b[at++];
            if (size == 0)
                return true;
            at += size;
        }
        return false;
    };
    while (at < b.size()) {
        switch (b[at++]) {
        case 0x21: // extension: label, then data sub-blocks
            if (++at > b.size() || !skipSubBlocks())
                return false;
            break;
        case 0x2c: // image: descriptor, optional local table, LZW code size, data sub-blocks
            if (at + 9 > b.size())
                return false;
            // The flags are the descriptor's last byte, so they are read before `at` moves on.
            if (b[at + 8] & 0x80)
                at += 3u << ((b[at + 8] & 7) + 1);
            at += 9 + 1;
            if (at > b.size() || !skipSubBlocks())
                return false;
            break;
        case 0x3b:
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool icnsIsComplete(std::span<const std::uint8_t> b) {
    constexpr std::size_t kHeader = 8; // "icns", then the file length
    if (b.size() < kHeader || be32(b, 4) > b.size())
        return false;
    std::size_t at = kHeader;
    while (at + 8 <= b.size()) {
        // A length below 8 is refused because the walk might otherwise never advance.
        const std::uint32_t length = be32(b, at + 4); // includes the 8 bytes of type and length
        if (length < 8 || length > b.size() - at)
            return false;
        if (b[at] == 'T' && b[at + 1] == 'O' && b[at + 2] == 'C' && b[at + 3] == ' ')
            for (std::size_t entry = at + 8; entry + 8 <= at + length; entry += 8)
                if (be32(b, entry + 4) < 8 || be32(b, entry + 4) > b.size())
                    return false;
        at += length;
    }
    return true;
}

} // namespace blobview
