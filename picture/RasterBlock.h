#pragma once

#include <QImage>
#include <cstddef>

namespace blobview {

/// A raster of 4 bytes a pixel (rows of exactly width * 4 bytes) over one block of at least
/// `blockBytes`, which a decoder may use as scratch space before it writes the pixels: the
/// block starts at bits(). Large blocks are asked of the kernel in huge pages, which saves
/// most of the page faults a fresh picture costs. A null image when the memory is not there.
QImage rasterInBlock(int width, int height, QImage::Format format, std::size_t blockBytes);

} // namespace blobview
