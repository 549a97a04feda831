#include "picture/IconDirectory.h"

#include "picture/ByteOrder.h"

#include <algorithm>
#include <cstddef>

namespace blobview {

namespace {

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

namespace {

/// Whether the first bytes of an image cut short may begin a PNG or a bitmap.
bool mayStartImage(std::span<const std::uint8_t> image) {
    const std::size_t png = std::min(image.size(), sizeof kPng);
    if (std::equal(kPng, kPng + png, image.begin()))
        return true;
    if (image.size() >= 40)
        return false; // a bitmap header is whole by now, and was not valid
    if (image.size() < 4)
        return true;
    const std::uint32_t header = le32(image, 0);
    return header == 40 || header == 108 || header == 124;
}

/// The directory check over the bytes at hand, `b`, of a file of `total` bytes: entries and
/// images cut off by the end of `b` are taken on trust, unless `b` is the whole file.
bool directoryHolds(std::span<const std::uint8_t> b, std::uint64_t total, unsigned type) {
    if (b.size() < kDirectory || le16(b, 0) != 0 || le16(b, 2) != type)
        return false;
    const std::size_t count = le16(b, 4);
    const std::size_t images = kDirectory + kEntry * count;
    const bool whole = total == b.size();
    if (count < 1 || count > 256 || images > total)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectory + kEntry * i;
        if (entry + kEntry > b.size())
            return !whole;
        const std::uint64_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
        if (size == 0 || offset < images || offset > total || size > total - offset)
            return false;
        if (offset >= b.size() && !whole)
            continue;
        const auto image = b.subspan(static_cast<std::size_t>(offset),
                                     std::min<std::size_t>(size, b.size() - offset));
        const bool cut = image.size() < size;
        if (!isPngImage(image) && !isBitmapImage(image) && !(cut && mayStartImage(image)))
            return false;
    }
    return true;
}

} // namespace

bool isIconDirectory(std::span<const std::uint8_t> b, unsigned type) {
    return directoryHolds(b, b.size(), type);
}

bool iconDirectoryStartsWith(std::span<const std::uint8_t> head, std::uint64_t total,
                             unsigned type) {
    return total >= head.size() && directoryHolds(head, total, type);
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
