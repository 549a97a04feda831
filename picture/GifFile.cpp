#include "picture/GifFile.h"

#include <array>
#include <cstddef>

namespace blobview {

namespace {

/// Reads the codes of an LZW stream split into data sub-blocks, least significant bit first.
class SubBlockBits {
public:
    SubBlockBits(std::span<const std::uint8_t> bytes, std::size_t at) : b_(bytes), at_(at) {}

    /// The next `width`-bit code, or -1 once the data (or its block terminator) is reached.
    int next(int width) {
        while (count_ < width) {
            if (left_ == 0) {
                if (at_ >= b_.size() || b_[at_] == 0)
                    return -1;
                left_ = b_[at_++];
            }
            if (at_ >= b_.size())
                return -1;
            bits_ |= std::uint32_t{b_[at_++]} << count_;
            count_ += 8;
            --left_;
        }
        const int code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        count_ -= width;
        return code;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t at_;
    std::size_t left_ = 0; // bytes left in the current sub-block
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

/// Follows the LZW decoder's table of string lengths only, counting the pixels the stream
/// yields, up to `wanted`.
bool lzwYields(SubBlockBits bits, int minimumCodeSize, std::uint64_t wanted) {
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return wanted == 0;
    constexpr int kMaxCodes = 4096;
    std::array<std::uint16_t, kMaxCodes> length{};
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    int width = minimumCodeSize + 1;
    int available = clear + 2;
    int previous = -1;
    std::uint64_t pixels = 0;
    for (int code = 0; code < clear; ++code)
        length[static_cast<std::size_t>(code)] = 1;
    while (pixels < wanted) {
        const int code = bits.next(width);
        if (code < 0 || code == end)
            break;
        if (code == clear) {
            width = minimumCodeSize + 1;
            available = clear + 2;
            previous = -1;
            continue;
        }
        std::uint16_t yields = 0;
        if (code < available)
            yields = length[static_cast<std::size_t>(code)];
        else if (code == available && previous >= 0)
            yields = length[static_cast<std::size_t>(previous)] + 1;
        if (yields == 0)
            break; // a code the table does not hold yet: damaged data
        if (previous >= 0 && available < kMaxCodes) {
            length[static_cast<std::size_t>(available)] =
                length[static_cast<std::size_t>(previous)] + 1;
            if (++available >= 1 << width && width < 12)
                ++width;
        }
        pixels += yields;
        previous = code;
    }
    return pixels >= wanted;
}

std::size_t colourTableSize(std::uint8_t flags) {
    return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
}

} // namespace

bool gifFirstImageIsComplete(std::span<const std::uint8_t> b) {
    if (b.size() < 13)
        return false;
    std::size_t at = 13 + colourTableSize(b[10]);
    while (at < b.size()) {
        switch (b[at++]) {
        case 0x21: // extension: label, then data sub-blocks up to an empty one
            ++at;
            while (at < b.size() && b[at] != 0)
                at += 1 + b[at];
            if (at >= b.size())
                return false;
            ++at;
            break;
        case 0x2c: { // image: descriptor, optional local table, LZW code size, data sub-blocks
            if (at + 9 >= b.size())
                return false;
            const std::uint64_t width = b[at + 4] | b[at + 5] << 8;
            const std::uint64_t height = b[at + 6] | b[at + 7] << 8;
            at += 9 + colourTableSize(b[at + 8]);
            if (at >= b.size())
                return false;
            return lzwYields(SubBlockBits(b, at + 1), b[at], width * height);
        }
        default: // the trailer, or anything else, before any image
            return false;
        }
    }
    return false;
}

} // namespace blobview
