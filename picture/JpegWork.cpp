/*
 * Computes both sides of a decoding budget counted in blocks: jpegWorkAllowed gives the credit for
 * a number of bytes, jpegFrameBlocks and jpegScanBlocks the cost of output and scans. The
 * functions keep no state, and the two costs need the component sizes libjpeg has filled in.
 */
#include "picture/JpegWork.h"

#include <algorithm>
#include <limits>

namespace blobview {

namespace {

std::uint64_t divideUp(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

} // namespace

std::uint64_t jpegWorkAllowed(std::size_t codedBytes) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / kJpegWorkPerByte;
    // 1000 bytes allow 16777216 + 256000 = 17033216 blocks.
    return kJpegFreeWork + std::min<std::uint64_t>(codedBytes, most) * kJpegWorkPerByte;
}

std::uint64_t jpegFrameBlocks(const jpeg_decompress_struct& info) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks +=
            std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return blocks;
}

std::uint64_t jpegScanBlocks(const jpeg_decompress_struct& info, const JpegScan& scan) {
    const auto component = [&](int i) -> const jpeg_component_info* {
        const int index = scan.components[static_cast<std::size_t>(i)];
        // An unknown id (-1) gives null and adds no blocks.
        return index >= 0 && index < info.num_components ? &info.comp_info[index] : nullptr;
    };
    if (scan.componentCount == 1) {
        const jpeg_component_info* c = component(0);
        return c ? std::uint64_t{c->width_in_blocks} * c->height_in_blocks : 0;
    }
    std::uint64_t blocksPerMcu = 0;
    for (int i = 0; i < scan.componentCount; ++i)
        if (const jpeg_component_info* c = component(i))
            blocksPerMcu += std::uint64_t(c->h_samp_factor) * std::uint64_t(c->v_samp_factor);
    const std::uint64_t mcuWidth = std::uint64_t(std::max(info.max_h_samp_factor, 1)) * DCTSIZE;
    const std::uint64_t mcuHeight = std::uint64_t(std::max(info.max_v_samp_factor, 1)) * DCTSIZE;
    // For 100 x 100 pixels with 2x2 luma and two 1x1 chroma components, an MCU is 16 x 16 pixels
    // and 6 blocks; 7 x 7 MCUs make 294 blocks.
    return blocksPerMcu * divideUp(info.image_width, mcuWidth) *
           divideUp(info.image_height, mcuHeight);
}

} // namespace blobview
