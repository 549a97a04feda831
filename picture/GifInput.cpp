#include "picture/GifInput.h"

#include "core/Errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace blobview {

int gifReadInput(GifFileType* gif, GifByteType* to, int length) {
    auto& in = *static_cast<TGifInput*>(gif->UserData);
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

TGifHandle openGif(TGifInput& in) {
    int error = D_GIF_SUCCEEDED;
    TGifHandle gif(DGifOpen(&in, gifReadInput, &error));
    if (!gif)
        gifFail(error, in);
    return gif;
}

void gifFail(int error, const TGifInput& in) {
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
        throw std::bad_alloc();
    if (in.at == in.bytes.size())
        throw EInvalidGraphic("The GIF data ends too early");
    throw EInvalidGraphic("The GIF data is damaged");
}

TGifImageControl gifReadToImage(GifFileType* gif, const TGifInput& in, const char* noImage) {
    TGifImageControl result;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            gifFail(gif->Error, in);
        if (type == IMAGE_DESC_RECORD_TYPE)
            return result;
        if (type == TERMINATE_RECORD_TYPE)
            throw EInvalidGraphic(noImage);
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            gifFail(gif->Error, in);
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control{};
            DGifExtensionToGCB(block[0], block + 1, &control);
            result = {control.TransparentColor, control.DelayTime, control.DisposalMode};
        } else if (code == PLAINTEXT_EXT_FUNC_CODE) {
            result = {};
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                gifFail(gif->Error, in);
    }
}

std::uint64_t gifImageDataBytes(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t total = 0;
    while (at < b.size() && b[at] != 0) {
        const std::size_t length = b[at];
        total += std::min(length, b.size() - at - 1);
        at += 1 + length;
    }
    return total;
}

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

// The canvas is the one allocation a GIF's header alone decides. A genuine picture's first image
// covers most of its canvas, so a canvas needs data that could fill it; small canvases need
// none. A 48 KB GIF of 8000 x 8000 pixels (one colour compresses that well) is decoded, a
// 127-byte one claiming the same is refused before anything is allocated: the verdict depends on
// the file alone.
bool gifCanvasIsJustified(std::uint64_t pixels, std::uint64_t dataBytes, int minimumCodeSize) {
    constexpr std::uint64_t kFreePixels = std::uint64_t{1} << 20; // 1024 x 1024
    return pixels <= kFreePixels + gifLzwPixelBound(dataBytes, minimumCodeSize);
}

} // namespace blobview
