#include "picture/IconDirectory.h"

#include <algorithm>
#include <cstddef>

namespace blobview {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

constexpr std::size_t kDirectory = 6, kEntry = 16;
constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool isPngImage(std::span<const std::uint8_t> image) {
    return image.size() >= sizeof kPng &&
           std::equal(std::begin(kPng), std::end(kPng), image.begin());
}

bool isBitmapImage(std::span<const std::uint8_t> image) {
    if (image.size() < 40)
        return false;
    const std::uint32_t header = le32(image, 0);
    if (header != 40 && header != 108 && header != 124)
        return false;
    const auto width = static_cast<std::int32_t>(le32(image, 4));
    const auto height = static_cast<std::int32_t>(le32(image, 8));
    const std::uint32_t bits = le16(image, 14), compression = le32(image, 16);
    const bool validBits =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // The height counts the AND mask's rows too. Compression: none, or bit fields.
    return header <= image.size() && width > 0 && height > 0 && le16(image, 12) == 1 && validBits &&
           (compression == 0 || compression == 3);
}

} // namespace

bool isIconDirectory(std::span<const std::uint8_t> b, unsigned type) {
    if (b.size() < kDirectory || le16(b, 0) != 0 || le16(b, 2) != type)
        return false;
    const std::size_t count = le16(b, 4);
    const std::size_t images = kDirectory + kEntry * count;
    if (count < 1 || count > 256 || images > b.size())
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectory + kEntry * i;
        const std::uint64_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
        if (size == 0 || offset < images || offset > b.size() || size > b.size() - offset)
            return false;
        const auto image =
            b.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
        if (!isPngImage(image) && !isBitmapImage(image))
            return false;
    }
    return true;
}

int iconImageBits(std::span<const std::uint8_t> b, int index) {
    if (index < 0 || b.size() < kDirectory || static_cast<unsigned>(index) >= le16(b, 4))
        return 0;
    const std::size_t entry = kDirectory + kEntry * static_cast<std::size_t>(index);
    if (entry + kEntry > b.size() || le32(b, entry + 12) >= b.size())
        return 0;
    const auto image = b.subspan(le32(b, entry + 12));
    if (isPngImage(image)) {
        // IHDR's bit depth at 24 and colour type at 25: grey, -, RGB, palette, grey+alpha, -, RGBA.
        if (image.size() < 26)
            return 0;
        constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
        const int colour = image[25];
        return colour < 7 ? image[24] * kChannels[colour] : 0;
    }
    return image.size() >= 16 ? static_cast<int>(le16(image, 14)) : 0;
}

} // namespace blobview
