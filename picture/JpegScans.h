#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <span>
#include <utility>
#include <vector>

namespace blobview {

/// One scan of a JPEG file as its marker structure shows it, without decoding its data.
struct JpegScan {
    std::size_t begin = 0;   ///< offset of its start-of-scan marker
    std::size_t end = 0;     ///< offset just past its entropy-coded data
    bool terminated = false; ///< a marker follows the data (else the file ends inside it)
    int componentCount = 0;
    std::array<int, 4> components{}; ///< frame component indexes, -1 for an unknown id
    int ss = 0, se = 0, ah = 0, al = 0;
    bool acTableDefined = false; ///< the AC table of its first component is defined by then
};

/// The scan whose header libjpeg has just read; its data starts at `dataStart`.
JpegScan currentJpegScan(const jpeg_decompress_struct& info, std::size_t dataStart);

/// The most scans a valid progression can have: each bit of each coefficient of each component
/// coded once (point transforms 13 down to 0). A file with more codes some coefficient twice.
std::size_t jpegScanLimit(const jpeg_decompress_struct& info);

/// The scans of a file from `first` to the end, at most one more than jpegScanLimit (the walk
/// stops there). `complete` is false when a malformed marker segment stopped the walk, so later
/// scans are unknown.
struct JpegScanLayout {
    std::vector<JpegScan> scans;
    bool complete = true;
};

JpegScanLayout readJpegScans(std::span<const std::uint8_t> bytes, const JpegScan& first,
                             const jpeg_decompress_struct& info);

/// What the layout means for decoding: byte ranges that can be left out because their scans
/// cannot change the decoded pixels, and whether every coefficient is coded in full.
struct JpegScanPlan {
    std::vector<std::pair<std::size_t, std::size_t>> dropped;
    bool coefficientsComplete = false;
};

/// With `dropAcOfDcOnly`, the AC scans of components decoded with a 1x1 inverse DCT (only
/// their DC coefficient reaches the pixels) are dropped, and only when the file codes every
/// coefficient in full, in a progression libjpeg accepts: then the decode without them and
/// without block smoothing gives exactly the pixels of the full one.
JpegScanPlan planJpegScans(const JpegScanLayout& layout, const jpeg_decompress_struct& info,
                           bool dropAcOfDcOnly);

} // namespace blobview
