/*
 * Builds small animated GIF and APNG files in memory, byte by byte, so that tests control details
 * such as delays, disposal and a false frame count. The GIF path paints one index per frame, or a
 * hole pattern, packs it as LZW codes and cuts the result into sub-blocks. The APNG path lets Qt
 * encode each frame as a separate PNG, splits that into chunks and wraps the image data anew under
 * one header and one running sequence number. The append helpers write at the end of the buffer
 * they are given, so the order of calls is the order in the file.
 */
#include "support/FixtureAnimations.h"

#include <cstring>
#include <libdeflate.h>
#include <string>

namespace fixtures {

namespace {

/// LZW data of `pixels` indices at minimum code size 2: a clear code before every pixel keeps
/// the codes 3 bits wide.
Bytes lzwOfIndices(const std::vector<int>& pixels) {
    // Codes are packed from the low bit up, as GIF wants. A single pixel of index 1 gives the
    // codes 4, 1, 5, or 4 + (1 << 3) + (5 << 6) = 332, stored as the bytes 0x4C 0x01.
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= std::uint32_t(code) << count;
        count += 3;
        while (count >= 8) {
            out.push_back(std::uint8_t(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int p : pixels) {
        // With minimum code size 2, code 4 is clear and 5 is end of data, so pixel values must
        // stay within 0..3.
        put(4);
        put(p);
    }
    put(5);
    // The last code rarely ends on a byte boundary; the remaining bits go out padded with zeros.
    if (count > 0)
        out.push_back(std::uint8_t(bits & 0xff));
    return out;
}

// Each block carries its length in one byte, hence the limit of 255, and a zero length ends the
// series. 600 bytes become blocks of 255, 255 and 90; empty data leaves just the terminator.
void appendSubBlocks(Bytes& out, const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
}

void appendBe16(Bytes& out, unsigned v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    appendBe32(out, std::uint32_t(data.size()));
    // Taken after the length field, because a PNG chunk's CRC covers the type and the data but not
    // the length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBe32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Starts behind the 8-byte signature and steps by the data length plus 12 for the length, type and
// CRC fields. The length is used as read, so the input must be a complete PNG. CRCs are dropped;
// appendChunk computes new ones.
std::vector<Chunk> chunksOf(const Bytes& png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 |
                                     std::uint32_t(png[at + 1]) << 16 |
                                     std::uint32_t(png[at + 2]) << 8 | png[at + 3];
        chunks.push_back({std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                          Bytes(png.begin() + long(at + 8), png.begin() + long(at + 8 + length))});
        at += length + 12;
    }
    return chunks;
}

} // namespace

Bytes gifAnimation(QSize screen, const std::vector<GifFrame>& frames, std::optional<int> loops) {
    Bytes out;
    append(out, "GIF89a");
    appendLe16(out, unsigned(screen.width()));
    appendLe16(out, unsigned(screen.height()));
    out.insert(out.end(), {0x81, 0, 0}); // a global table of 4 colours
    for (QRgb c : kGifColours)
        out.insert(out.end(),
                   {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    // Without a loop count the whole extension is left out, which differs from writing a count of
    // 0 (repeat forever).
    if (loops) {
        out.insert(out.end(), {0x21, 0xff, 11});
        append(out, "NETSCAPE2.0");
        out.insert(out.end(), {3, 1});
        appendLe16(out, unsigned(*loops));
        out.push_back(0);
    }
    for (const GifFrame& f : frames) {
        out.insert(out.end(), {0x21, 0xf9, 4});
        // The disposal method sits above the transparency flag in bit 0: disposal 2 with a
        // transparent index gives 2 << 2 | 1 = 9. When the flag is clear, the index byte written
        // below is a mere filler.
        out.push_back(std::uint8_t(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)));
        appendLe16(out, unsigned(f.delay));
        out.push_back(std::uint8_t(f.transparent >= 0 ? f.transparent : 0));
        out.push_back(0);
        out.push_back(0x2c);
        appendLe16(out, unsigned(f.area.x()));
        appendLe16(out, unsigned(f.area.y()));
        appendLe16(out, unsigned(f.area.width()));
        appendLe16(out, unsigned(f.area.height()));
        out.push_back(0);
        out.push_back(2); // minimum code size
        std::vector<int> pixels;
        // Multiplied in 64 bits so that huge areas cannot overflow an int, then capped: 300 x 300
        // = 90000 pixels yield 65536 indices.
        const std::int64_t count = std::min<std::int64_t>(
            std::int64_t(f.area.width()) * f.area.height(), std::int64_t{1} << 16);
        // With holes, columns 0, 3, 6 and so on of a row are transparent. An area of width 0 has a
        // count of 0, so the modulo is not reached.
        for (std::int64_t i = 0; i < count; ++i)
            pixels.push_back(f.holes && f.transparent >= 0 && (i % f.area.width()) % 3 == 0
                                 ? f.transparent
                                 : f.index);
        appendSubBlocks(out, lzwOfIndices(pixels));
    }
    out.push_back(0x3b);
    return out;
}

Bytes apngFile(QSize canvas, const std::vector<ApngFrame>& frames, int plays,
               std::optional<std::uint32_t> claimedFrames) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ApngFrame& f = frames[i];
        // All frames are converted to one pixel format because the file has a single IHDR, taken
        // from the first frame, that must describe the data of the others too.
        const std::vector<Chunk> chunks =
            chunksOf(qtFile(f.image.convertToFormat(QImage::Format_ARGB32), "png"));
        if (i == 0) {
            // Only the width and height are replaced by the canvas size, big-endian; bit depth,
            // colour type and the rest stay as Qt wrote them.
            Bytes header = chunks.at(0).data;
            header[0] = std::uint8_t(canvas.width() >> 24);
            header[1] = std::uint8_t(canvas.width() >> 16);
            header[2] = std::uint8_t(canvas.width() >> 8);
            header[3] = std::uint8_t(canvas.width());
            header[4] = std::uint8_t(canvas.height() >> 24);
            header[5] = std::uint8_t(canvas.height() >> 16);
            header[6] = std::uint8_t(canvas.height() >> 8);
            header[7] = std::uint8_t(canvas.height());
            appendChunk(out, "IHDR", header);
            Bytes control;
            appendBe32(control, claimedFrames.value_or(std::uint32_t(frames.size())));
            appendBe32(control, std::uint32_t(plays));
            appendChunk(out, "acTL", control);
        }
        Bytes fc;
        // fcTL and fdAT chunks share this counter. With one IDAT per frame, three frames number as
        // fcTL 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
        appendBe32(fc, sequence++);
        appendBe32(fc, std::uint32_t(f.image.width()));
        appendBe32(fc, std::uint32_t(f.image.height()));
        appendBe32(fc, std::uint32_t(f.at.x()));
        appendBe32(fc, std::uint32_t(f.at.y()));
        appendBe16(fc, unsigned(f.delayNumerator));
        appendBe16(fc, unsigned(f.delayDenominator));
        fc.push_back(std::uint8_t(f.dispose));
        fc.push_back(std::uint8_t(f.blend));
        appendChunk(out, "fcTL", fc);
        for (const Chunk& chunk : chunks) {
            if (chunk.type != "IDAT")
                continue;
            if (i == 0) {
                appendChunk(out, "IDAT", chunk.data);
            } else {
                // An fdAT chunk is IDAT data behind a sequence number, so a frame that Qt split
                // into several IDAT chunks uses one number for each.
                Bytes data;
                appendBe32(data, sequence++);
                data.insert(data.end(), chunk.data.begin(), chunk.data.end());
                appendChunk(out, "fdAT", data);
            }
        }
    }
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace fixtures
