#include "picture/GifDecoder.h"

#include "core/Errors.h"
#include "picture/GifInput.h"
#include "picture/RasterBlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace blobview {

namespace {

enum : std::uint8_t { kInvalid = 1, kTransparent = 2 };

} // namespace

TDecodedImage decodeGif(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
    TGifInput in{bytes};
    TGifHandle gif = openGif(in);

    // Up to the first image: a graphic control extension sets its transparent index.
    const int transparent =
        gifReadToImage(gif.get(), in, "The GIF file holds no image").transparent;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        gifFail(gif->Error, in);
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
                              gifImageDataBytes(bytes, in.at), minimumCodeSize))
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
    TGifRowOrder order(image.Height, image.Interlace);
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
