/*
 * Allocates the pixel memory itself and hands it to a QImage, which calls freeBlock when the last
 * copy sharing the pixels lets go of them.
 */
#include "picture/RasterBlock.h"

#include <algorithm>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace blobview {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void freeBlock(void* block) {
    std::free(block);
}

} // namespace

QImage rasterInBlock(int width, int height, QImage::Format format, std::size_t blockBytes) {
    if (width <= 0 || height <= 0)
        return {};
    const std::size_t stride = std::size_t(width) * 4;
    blockBytes = std::max(blockBytes, stride * std::size_t(height));
    void* block = nullptr;
    if (blockBytes >= kHugePage) {
        // aligned_alloc wants a multiple of the alignment, so 5 MiB becomes 6 MiB.
        const std::size_t rounded = (blockBytes + kHugePage - 1) / kHugePage * kHugePage;
        block = std::aligned_alloc(kHugePage, rounded);
#if defined(MADV_HUGEPAGE)
        if (block)
            madvise(block, rounded, MADV_HUGEPAGE); // advice only: ignored where unsupported
#endif
    } else {
        block = std::malloc(blockBytes);
    }
    if (!block)
        return {};
    QImage raster(static_cast<uchar*>(block), width, height, static_cast<qsizetype>(stride), format,
                  freeBlock, block);
    // A QImage that refused its arguments never took the block, so its cleanup will not run.
    if (raster.isNull())
        std::free(block);
    return raster;
}

} // namespace blobview
