#include "tools/picturewriters/GifEncoder.h"

#include "core/Errors.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace blobview {

namespace {

constexpr int kMaxCodes = 4096; // GIF codes are at most 12 bits wide

void put16(QByteArray& out, int value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

/// Packs variable-width codes least significant bit first into data sub-blocks of at most 255
/// bytes, as GIF stores its image data.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& out) : out_(out) {}

    void write(int code, int width) {
        bits_ |= std::uint32_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(std::uint8_t(bits_ & 0xff));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    void finish() {
        if (count_ > 0)
            byte(std::uint8_t(bits_ & 0xff));
        flushBlock();
        out_.append('\0'); // block terminator
    }

private:
    void byte(std::uint8_t value) {
        block_.push_back(value);
        if (block_.size() == 255)
            flushBlock();
    }

    void flushBlock() {
        if (block_.empty())
            return;
        out_.append(char(block_.size()));
        out_.append(reinterpret_cast<const char*>(block_.data()), qsizetype(block_.size()));
        block_.clear();
    }

    QByteArray& out_;
    std::vector<std::uint8_t> block_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

/// LZW over the palette indices. The string table is a trie: child[code * 256 + index] is the
/// code of that string followed by one more index, or 0 (no code of a longer string is 0).
void compress(const std::vector<std::uint8_t>& indices, int minCodeSize, QByteArray& out) {
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    std::vector<std::uint16_t> child(std::size_t(kMaxCodes) * 256, 0);
    int next = clear + 2;
    int width = minCodeSize + 1;

    CodeWriter writer(out);
    writer.write(clear, width);
    int current = -1;
    for (const std::uint8_t index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        std::uint16_t& slot = child[std::size_t(current) * 256 + index];
        if (slot != 0) {
            current = slot;
            continue;
        }
        writer.write(current, width);
        // The reader widens its codes one entry later than the table grows, so widen once
        // the code just written was the last one of the old width.
        if (next >= (1 << width) && width < 12)
            ++width;
        if (next < kMaxCodes - 1) {
            slot = std::uint16_t(next++);
        } else {
            // Table full: start again, so old strings do not hold back new ones.
            writer.write(clear, width);
            std::fill(child.begin(), child.end(), 0);
            next = clear + 2;
            width = minCodeSize + 1;
        }
        current = index;
    }
    if (current >= 0)
        writer.write(current, width);
    writer.write(end, width);
    writer.finish();
}

} // namespace

QByteArray encodeGif(const QImage& image, int transparentIndex) {
    if (image.isNull() || image.width() > 0xffff || image.height() > 0xffff)
        throw EInvalidGraphicOperation("a GIF picture needs a size from 1 x 1 to 65535 x 65535");
    std::vector<QRgb> palette;
    std::unordered_map<QRgb, std::uint8_t> indexOf;
    std::vector<std::uint8_t> indices;
    indices.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb colour = line[x] | 0xff000000u;
            auto found = indexOf.find(colour);
            if (found == indexOf.end()) {
                if (palette.size() == 256)
                    throw EInvalidGraphicOperation("a GIF picture holds at most 256 colours");
                found = indexOf.emplace(colour, std::uint8_t(palette.size())).first;
                palette.push_back(colour);
            }
            indices.push_back(found->second);
        }
    }
    // The colour table holds a power of two entries, at least 2.
    int tableBits = 1;
    while ((std::size_t(1) << tableBits) < palette.size())
        ++tableBits;
    palette.resize(std::size_t(1) << tableBits, qRgb(0, 0, 0));

    QByteArray out("GIF89a");
    put16(out, image.width());
    put16(out, image.height());
    out.append(char(0x80 | ((tableBits - 1) << 4) | (tableBits - 1))); // global table
    out.append('\0');                                                  // background colour
    out.append('\0');                                                  // square pixels
    for (QRgb colour : palette) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    if (transparentIndex >= 0 && transparentIndex < int(palette.size())) {
        out.append("\x21\xf9\x04\x01", 4); // graphic control: transparent colour given
        put16(out, 0);                     // no delay
        out.append(char(transparentIndex));
        out.append('\0');
    }
    out.append(',');
    put16(out, 0);
    put16(out, 0);
    put16(out, image.width());
    put16(out, image.height());
    out.append('\0'); // no local table, not interlaced

    const int minCodeSize = std::max(2, tableBits);
    out.append(char(minCodeSize));
    compress(indices, minCodeSize, out);
    out.append(';');
    return out;
}

} // namespace blobview
