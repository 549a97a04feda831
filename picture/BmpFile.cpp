#include "picture/BmpFile.h"

#include "picture/ByteOrder.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace blobview {

namespace {

enum : std::uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlpha = 6 };

/// The fields of the file and info headers the checks need.
struct BmpHeader {
    std::uint32_t infoSize = 0;
    std::uint64_t start = 0; // where the pixels begin
    std::uint64_t width = 0, height = 0, bits = 0;
    std::uint32_t compression = kBiRgb;
};

std::optional<BmpHeader> readHeader(std::span<const std::uint8_t> b) {
    if (b.size() < 18)
        return std::nullopt;
    BmpHeader h;
    h.infoSize = le32(b, 14);
    if (h.infoSize == 12) {
        if (b.size() < 26)
            return std::nullopt;
        h.width = le16(b, 18);
        h.height = le16(b, 20);
        h.bits = le16(b, 24);
    } else if (h.infoSize >= 40) {
        if (b.size() < 34)
            return std::nullopt;
        h.width = le32(b, 18);
        h.height = static_cast<std::uint64_t>(std::llabs(static_cast<std::int32_t>(le32(b, 22))));
        h.bits = le16(b, 28);
        h.compression = le32(b, 30);
    } else {
        return std::nullopt;
    }
    h.start = std::max<std::uint64_t>(le32(b, 10), 14 + std::uint64_t{h.infoSize});
    return h;
}

/// Whether an RLE stream reaches its end-of-bitmap code or covers every row.
bool rleIsComplete(std::span<const std::uint8_t> b, std::size_t at, const BmpHeader& h) {
    const bool fourBit = h.compression == kBiRle4;
    std::uint64_t x = 0, y = 0;
    const auto covered = [&] { return y >= h.height || (y + 1 == h.height && x >= h.width); };
    while (at + 2 <= b.size()) {
        const std::uint8_t count = b[at];
        const std::uint8_t code = b[at + 1];
        at += 2;
        if (count != 0) { // an encoded run
            x += count;
            continue;
        }
        if (code == 0) { // end of line
            x = 0;
            ++y;
            continue;
        }
        if (code == 1)
            return true; // end of bitmap: the rest is left blank on purpose
        if (code == 2) { // delta: skipped pixels are blank on purpose too
            if (at + 2 > b.size())
                break;
            x += b[at];
            y += b[at + 1];
            at += 2;
            continue;
        }
        const std::size_t literal = fourBit ? (code + 1u) / 2 : code;
        if (at + literal > b.size())
            break; // the literal run is cut
        x += code;
        at += literal + (literal & 1); // absolute runs are padded to 16 bits
    }
    return covered();
}

int channelBits(std::uint32_t mask) {
    return std::popcount(mask);
}

} // namespace

std::optional<std::size_t> bmpReadableLength(std::span<const std::uint8_t> b) {
    const auto header = readHeader(b);
    if (!header)
        return b.size() < 18 ? std::nullopt : std::optional<std::size_t>(b.size());
    const BmpHeader& h = *header;
    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        if (h.start > b.size() || !rleIsComplete(b, static_cast<std::size_t>(h.start), h))
            return std::nullopt;
        return b.size();
    }
    if (h.compression != kBiRgb && h.compression != kBiBitfields && h.compression != kBiAlpha)
        return b.size();
    if (h.width > 0x7fffffff || h.bits > 64 || h.height == 0)
        return b.size(); // the reader refuses these itself
    const std::uint64_t stride = (h.width * h.bits + 31) / 32 * 4;
    const std::uint64_t lastRow = (h.width * h.bits + 7) / 8;
    const std::uint64_t full = h.start + stride * h.height;
    if (full <= b.size())
        return b.size();
    if (h.start + stride * (h.height - 1) + lastRow <= b.size())
        return static_cast<std::size_t>(full);
    return std::nullopt;
}

TPictureBytes bmpForReader(std::span<const std::uint8_t> b, std::size_t length) {
    constexpr std::uint32_t kV4Size = 108;
    const auto header = readHeader(b);
    std::size_t at = 0, inserted = 0; // where the header grows, and by how much
    if (header && (header->infoSize == 52 || header->infoSize == 56)) {
        at = 14 + header->infoSize;
        inserted = kV4Size - header->infoSize;
    } else if (header && header->infoSize == 40 && header->compression == kBiAlpha) {
        at = 14 + 40 + 16; // the four masks that follow the header stand where a V4 holds them
        inserted = kV4Size - 40 - 16;
    }
    if (inserted == 0 || at > b.size()) {
        if (length <= b.size())
            return {};
        TPictureBytes padded(b.begin(), b.end());
        padded.resize(length, 0);
        return padded;
    }
    TPictureBytes out;
    out.reserve(std::max(length, b.size()) + inserted);
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    out.resize(at + inserted, 0); // no alpha mask where there was none; then the V4 fields
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    out.resize(std::max(length, b.size()) + inserted, 0);
    const auto put32 = [&](std::size_t where, std::uint32_t v) {
        qToLittleEndian<quint32>(v, out.data() + where);
    };
    put32(14, kV4Size);
    if (header->compression == kBiAlpha)
        put32(30, kBiBitfields);
    put32(14 + 56, 0x73524742); // colour space "sRGB"
    const std::uint32_t start = le32(b, 10);
    if (start >= at)
        put32(10, start + static_cast<std::uint32_t>(inserted));
    put32(2, static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 0xffffffffu)));
    return out;
}

void widenBmpChannels(std::span<const std::uint8_t> b, QImage& image) {
    const auto header = readHeader(b);
    if (!header || header->infoSize < 40 || (header->bits != 16 && header->bits != 32))
        return;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
    if (header->compression == kBiBitfields || header->compression == kBiAlpha) {
        // The masks follow a 40-byte info header, or stand at the same place inside a larger one.
        const bool alpha = header->compression == kBiAlpha || header->infoSize >= 56;
        const std::size_t count = alpha ? 4 : 3;
        if (b.size() < 54 + 4 * count)
            return;
        for (std::size_t i = 0; i < count; ++i)
            masks[i] = le32(b, 54 + 4 * i);
    } else if (header->compression == kBiRgb && header->bits == 16) {
        masks = {0x7c00, 0x03e0, 0x001f, 0};
    } else {
        return;
    }
    // For each channel: the value Qt gave (its bits shifted to the top) -> the widened value,
    // already in its place in a 32-bit pixel.
    constexpr int kShift[4] = {16, 8, 0, 24};
    std::array<std::array<std::uint32_t, 256>, 4> table{};
    bool any = false;
    for (std::size_t c = 0; c < 4; ++c) {
        const int n = channelBits(masks[c]);
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t out = v;
            if (n > 0 && n < 8)
                for (int shift = n; shift < 8; shift += n)
                    out |= v >> shift;
            table[c][v] = out << kShift[c];
        }
        any = any || (n > 0 && n < 8);
    }
    if (!any)
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const bool alpha = image.hasAlphaChannel() && channelBits(masks[3]) > 0;
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = row[x];
            row[x] = table[0][(p >> 16) & 0xff] | table[1][(p >> 8) & 0xff] | table[2][p & 0xff] |
                     (alpha ? table[3][p >> 24] : p & 0xff000000u);
        }
    }
}

} // namespace blobview
