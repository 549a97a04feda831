#pragma once

#include <cstddef>
#include <cstdint>
#include <gif_lib.h>
#include <memory>
#include <span>

namespace blobview {

/// The input giflib reads, and where it stands. Once an image's data has begun (`inImageData`),
/// the sub-blocks are given as far as the data holds them: a sub-block cut short is given with
/// the length that is there, and a length asked for beyond the end reads as the block
/// terminator. So every byte of a cut image is decoded, and an image whose pixels are all there
/// decodes although its terminator and the trailer are missing. Left false, the bytes are read
/// as they stand.
struct TGifInput {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool inImageData = false;
    std::size_t blockLeft = 0; // bytes of the current sub-block giflib has still to read
};

/// giflib's read function over a TGifInput (its UserData).
int gifReadInput(GifFileType* gif, GifByteType* to, int length);

struct TGifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using TGifHandle = std::unique_ptr<GifFileType, TGifCloser>;

/// Opens the GIF of `in` with giflib; throws as gifFail when giflib refuses it.
TGifHandle openGif(TGifInput& in);

/// giflib's failure as ours: one that stopped at the end of the data is data that ends too
/// early, any other damaged data (EInvalidGraphic); std::bad_alloc when giflib ran out of memory.
[[noreturn]] void gifFail(int error, const TGifInput& in);

/// What the graphic control extension before an image says of it.
struct TGifImageControl {
    int transparent = -1;                ///< the transparent colour index, or -1
    int delay = 0;                       ///< in 1/100 s
    int disposal = DISPOSAL_UNSPECIFIED; ///< giflib's DISPOSE_... value
};

/// Reads the records up to the next image's descriptor (left for DGifGetImageDesc) and gives
/// what its control extension says; a control extension followed by a plain text extension
/// was that text's. Throws EInvalidGraphic with `noImage` at the trailer, and as gifFail when
/// giflib fails.
TGifImageControl gifReadToImage(GifFileType* gif, const TGifInput& in, const char* noImage);

/// The rows of an image in the order its data holds them: top to bottom, or the four passes of
/// an interlaced image (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
/// from 1).
class TGifRowOrder {
public:
    TGifRowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}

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
std::uint64_t gifImageDataBytes(std::span<const std::uint8_t> b, std::size_t at);

/// The most pixels an LZW stream of `dataBytes` bytes (its sub-blocks' contents) can yield.
std::uint64_t gifLzwPixelBound(std::uint64_t dataBytes, int minimumCodeSize);

/// Whether `pixels` are worth allocating or decoding for an image of `dataBytes` bytes of LZW
/// data: up to 1024 x 1024 always, beyond that only as many as the data could fill.
bool gifCanvasIsJustified(std::uint64_t pixels, std::uint64_t dataBytes, int minimumCodeSize);

} // namespace blobview
