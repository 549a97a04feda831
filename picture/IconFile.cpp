/*
 * Finds an image through the directory of a Windows icon or cursor file, either as raw bytes or as
 * a picture built from its colours and AND mask. Both functions check the index and the entry
 * before following its offset, and answer with an empty result instead of throwing. The raw bytes
 * are a view into the caller's data, while the picture owns its pixels.
 */
#include "picture/IconFile.h"

#include "picture/ByteOrder.h"

#include <algorithm>

namespace blobview {

namespace {

constexpr std::size_t kDirectory = 6, kEntry = 16, kInfoHeader = 40;

} // namespace

// An offset equal to the file size passes the check and gives an empty span.
std::span<const std::uint8_t> iconImageBytes(std::span<const std::uint8_t> b, int index) {
    if (index < 0 || b.size() < kDirectory || static_cast<unsigned>(index) >= le16(b, 4))
        return {};
    const std::size_t entry = kDirectory + kEntry * static_cast<std::size_t>(index);
    if (entry + kEntry > b.size() || le32(b, entry + 12) > b.size())
        return {};
    const auto image = b.subspan(le32(b, entry + 12));
    return image.first(std::min<std::size_t>(image.size(), le32(b, entry + 8)));
}

QImage iconImageWithMask(std::span<const std::uint8_t> b, int index) {
    if (index < 0 || b.size() < kDirectory || static_cast<unsigned>(index) >= le16(b, 4))
        return {};
    const std::size_t entry = kDirectory + kEntry * static_cast<std::size_t>(index);
    if (entry + kEntry > b.size())
        return {};
    // Held in 64 bits so that adding the header size to a large offset cannot wrap.
    const std::uint64_t offset = le32(b, entry + 12);
    if (offset + kInfoHeader > b.size())
        return {};
    const auto dib = b.subspan(static_cast<std::size_t>(offset));
    const std::uint32_t width = le32(dib, 4);
    const auto doubleHeight = static_cast<std::int32_t>(le32(dib, 8));
    // A bottom-up 32-bit bitmap without compression; the height counts the mask rows too. The
    // size is bounded by the data checked below.
    if (le32(dib, 0) != kInfoHeader || le16(dib, 14) != 32 || le32(dib, 16) != 0 ||
        doubleHeight <= 0 || width == 0 || width > 0xffff || doubleHeight > 0x1fffe)
        return {};
    const std::uint32_t height = static_cast<std::uint32_t>(doubleHeight) / 2;
    const std::size_t colourStride = std::size_t{width} * 4;
    // Mask rows are padded to 4 bytes: a width of 48 gives (48 + 31) / 32 = 2 words, or 8 bytes.
    const std::size_t maskStride = (std::size_t{width} + 31) / 32 * 4;
    const std::size_t colours = kInfoHeader;
    // For a 16x16 image the colours take 64 * 16 = 1024 bytes, so the mask starts at 40 + 1024 =
    // 1064 and ends at 1128.
    const std::size_t mask = colours + colourStride * height;
    // A stored height of 1 halves to 0 and is refused here.
    if (height == 0 || mask + maskStride * height > dib.size())
        return {};
    for (std::size_t i = colours + 3; i < mask; i += 4)
        if (dib[i] != 0)
            return {}; // the alpha bytes are meant: Qt's reader applies them
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::size_t from = height - 1 - row; // bottom-up
        const std::uint8_t* bgra = dib.data() + colours + colourStride * from;
        const std::uint8_t* bits = dib.data() + mask + maskStride * from;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(row)));
        for (std::uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1. A set bit makes
            // the pixel transparent but keeps its colour.
            const bool transparent = bits[x / 8] & (0x80 >> (x % 8));
            out[x] = qRgba(bgra[4 * x + 2], bgra[4 * x + 1], bgra[4 * x], transparent ? 0 : 255);
        }
    }
    return image;
}

} // namespace blobview
