#include "picture/GifDecoder.h"

#include "core/Errors.h"
#include "picture/RasterBlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace blobview {

namespace {

/// The input giflib reads, and where it stands. Once the first image's data has begun, the
/// sub-blocks are given as far as the data holds them: a sub-block cut short is given with the
/// length that is there, and a length asked for beyond the end reads as the block terminator.
/// So every byte of a cut image is decoded, and an image whose pixels are all there decodes
/// although its terminator and the trailer are missing.
struct Input {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool inImageData = false;
    std::size_t blockLeft = 0; // bytes of the current sub-block giflib has still to read
};

int readInput(GifFileType* gif, GifByteType* to, int length) {
    auto& in = *static_cast<Input*>(gif->UserData);
    const std::size_t wanted = static_cast<std::size_t>(std::max(length, 0));
    const std::size_t left = in.bytes.size() - in.at;
    if (in.inImageData && in.blockLeft == 0 && wanted == 1) { // a sub-block's length
        const std::size_t block = left == 0 ? 0 : std::min<std::size_t>(in.bytes[in.at], left - 1);
        in.at += left == 0 ? 0 : 1;
        in.blockLeft = block;
        to[0] = static_cast<GifByteType>(block);
        return 1;
    }
    const std::size_t n = std::min(wanted, left);
    std::memcpy(to, in.bytes.data() + in.at, n);
    in.at += n;
    in.blockLeft -= std::min(in.blockLeft, n);
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

/// giflib's failure as ours: one that stopped at the end of the data is data that ends too
/// early, any other damaged data.
[[noreturn]] void fail(int error, const Input& in) {
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
        throw std::bad_alloc();
    if (in.at == in.bytes.size())
        throw EInvalidGraphic("The GIF data ends too early");
    throw EInvalidGraphic("The GIF data is damaged");
}

/// The rows of an image in the order its data holds them: top to bottom, or the four passes of
/// an interlaced image (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
/// from 1).
class RowOrder {
public:
    RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}

    int next() {
        const int row = row_;
        if (!interlaced_) {
            ++row_;
            return row;
        }
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        row_ += kStep[pass_];
        while (row_ >= height_ && pass_ < 3)
            row_ = kStart[++pass_];
        return row;
    }

private:
    int height_;
    bool interlaced_;
    int row_ = 0;
    int pass_ = 0;
};

/// Bytes of LZW data in the sub-blocks from `at`, up to their terminator or the end.
std::uint64_t imageDataBytes(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t total = 0;
    while (at < b.size() && b[at] != 0) {
        const std::size_t length = b[at];
        total += std::min(length, b.size() - at - 1);
        at += 1 + length;
    }
    return total;
}

enum : std::uint8_t { kInvalid = 1, kTransparent = 2 };

/// The most pixels an LZW stream of `dataBytes` bytes (its sub-blocks' contents) can yield.
// Every LZW code takes at least minimumCodeSize + 1 bits. The k-th code after a clear code
// yields at most k pixels, as each table entry is one pixel longer than one made before it,
// and never more than the table's 4096 entries; a clear code starts the count again, so it
// only lowers the total.
std::uint64_t gifLzwPixelBound(std::uint64_t dataBytes, int minimumCodeSize) {
    constexpr std::uint64_t kLongest = 4096;
    const std::uint64_t codes = dataBytes * 8 / static_cast<std::uint64_t>(minimumCodeSize + 1);
    if (codes <= kLongest)
        return codes * (codes + 1) / 2;
    return kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
}

/// Whether a canvas is worth allocating for an image of `dataBytes` bytes of LZW data.
// The canvas is the one allocation a GIF's header alone decides. A genuine picture's first image
// covers most of its canvas, so a canvas needs data that could fill it; small canvases need
// none. A 48 KB GIF of 8000 x 8000 pixels (one colour compresses that well) is decoded, a
// 127-byte one claiming the same is refused before anything is allocated: the verdict depends on
// the file alone.
bool gifCanvasIsJustified(std::uint64_t canvasPixels, std::uint64_t dataBytes,
                          int minimumCodeSize) {
    constexpr std::uint64_t kFreeCanvasPixels = std::uint64_t{1} << 20; // 1024 x 1024
    return canvasPixels <= kFreeCanvasPixels + gifLzwPixelBound(dataBytes, minimumCodeSize);
}

} // namespace

TDecodedImage decodeGif(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
    Input in{bytes};
    int error = D_GIF_SUCCEEDED;
    GifHandle gif(DGifOpen(&in, readInput, &error));
    if (!gif)
        fail(error, in);

    // Up to the first image: a graphic control extension sets its transparent index.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            fail(gif->Error, in);
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type == TERMINATE_RECORD_TYPE)
            throw EInvalidGraphic("The GIF file holds no image");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            fail(gif->Error, in);
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control{};
            DGifExtensionToGCB(block[0], block + 1, &control);
            transparent = control.TransparentColor;
        } else if (code == PLAINTEXT_EXT_FUNC_CODE) {
            transparent = -1; // the control extension before it was its own
        }
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                fail(gif->Error, in);
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        fail(gif->Error, in);
    in.inImageData = true;
    const int minimumCodeSize = bytes[in.at - 1]; // the last byte giflib read
    if (minimumCodeSize < 1 || minimumCodeSize > 8)
        throw EInvalidGraphic("The GIF data is damaged");
    const ColorMapObject* table = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!table)
        throw EInvalidGraphic("The GIF image has no colour table");

    const GifImageDesc& image = gif->Image;
    const int width = std::max(gif->SWidth, image.Left + image.Width);
    const int height = std::max(gif->SHeight, image.Top + image.Height);
    if (!rasterFits(width, height))
        throw EInvalidGraphic(rasterTooLargeMessage(width, height));
    if (!gifCanvasIsJustified(std::uint64_t(width) * std::uint64_t(height),
                              imageDataBytes(bytes, in.at), minimumCodeSize))
        throw EInvalidGraphic("The GIF data is too short for " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic("The GIF picture has no pixels");
    QImage canvas = rasterInBlock(width, height, QImage::Format_ARGB32,
                                  std::size_t(width) * std::size_t(height) * 4);
    if (canvas.isNull())
        throw std::bad_alloc();
    const bool covers = image.Width == width && image.Height == height;
    if (!covers)
        std::memset(canvas.bits(), 0, static_cast<std::size_t>(canvas.sizeInBytes()));

    std::array<QRgb, 256> colour{};
    std::array<std::uint8_t, 256> kind{};
    for (int i = 0; i < 256; ++i) {
        if (i < table->ColorCount) {
            const GifColorType& c = table->Colors[i];
            colour[std::size_t(i)] = qRgb(c.Red, c.Green, c.Blue);
        } else {
            kind[std::size_t(i)] = kInvalid;
        }
    }
    if (transparent >= 0 && transparent < 256) {
        colour[std::size_t(transparent)] &= 0x00ffffffu;
        kind[std::size_t(transparent)] = kTransparent;
    }

    // A row the data ends in holds what was decoded before the end, then what it held before.
    // Filled with the transparent index (or 255, outside any table but a full one), it shows
    // where the decoded pixels end; only with a full table and no transparency may a
    // row's last decoded pixels of index 255 be taken for missing ones.
    const GifPixelType unset = static_cast<GifPixelType>(transparent >= 0 ? transparent : 255);
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
    RowOrder order(image.Height, image.Interlace);
    // A full table without transparency has no index to look out for.
    const bool everyIndexPlain = table->ColorCount == 256 && transparent < 0;
    std::uint8_t seen = 0;
    bool complete = true;
    for (int i = 0; i < image.Height && image.Width > 0; ++i) {
        context.throwIfCancelled();
        auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(image.Top + order.next())) + image.Left;
        int decoded = image.Width;
        if (!complete) {
            std::memset(out, 0, std::size_t(image.Width) * sizeof(QRgb));
            continue;
        }
        std::fill(line.begin(), line.end(), unset);
        if (DGifGetLine(gif.get(), line.data(), image.Width) == GIF_ERROR) {
            if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
                throw std::bad_alloc();
            complete = false;
            while (decoded > 0 && line[std::size_t(decoded) - 1] == unset)
                --decoded;
            std::fill(out + decoded, out + image.Width, QRgb{0});
        }
        if (everyIndexPlain) {
            for (int x = 0; x < decoded; ++x)
                out[x] = colour[line[std::size_t(x)]];
        } else {
            for (int x = 0; x < decoded; ++x) {
                const GifPixelType p = line[std::size_t(x)];
                out[x] = colour[p];
                seen |= kind[p];
            }
        }
    }
    if (seen & kInvalid)
        throw EInvalidGraphic("The GIF image uses colours its colour table lacks");
    if (covers && complete && !(seen & kTransparent))
        canvas.reinterpretAsFormat(QImage::Format_RGB32);
    const QSize size = canvas.size();
    return {std::move(canvas), size, bytes.size()};
}

} // namespace blobview
