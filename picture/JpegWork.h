#pragma once

#include "picture/JpegScans.h"

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

namespace blobview {

/// How much decoding a JPEG's data can call for, counted in block decodes: every scan decodes
/// each block it covers, and the output converts every block of the frame once. The work is a
/// property of the file alone, so a file gets the same verdict on every machine and at every
/// scale.
///
/// Any file may do kJpegFreeWork: eight passes over the largest frame whose coefficients fit in
/// memory, more than any encoder's progression needs, and any sequential picture of up to about
/// 8 million blocks (a blank one codes in a few bytes). Beyond that, each byte from the first
/// scan on pays for kJpegWorkPerByte more. Real pictures stay far below it (a mostly blank
/// document page coded arithmetically: about 75 a byte), while a frame of 65500 x 65500 pixels
/// claimed by a hundred bytes, or a progression of hundreds of tiny scans each covering a large
/// frame, asks for thousands to millions a byte.
inline constexpr std::uint64_t kJpegFreeWork = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kJpegWorkPerByte = 256;

/// The work `codedBytes` bytes of scans can pay for.
std::uint64_t jpegWorkAllowed(std::size_t codedBytes);

/// Blocks of every component of the frame (`info` has read the first scan's header).
std::uint64_t jpegFrameBlocks(const jpeg_decompress_struct& info);

/// Blocks one scan decodes: a scan of one component covers that component's blocks, an
/// interleaved one every block of its components' MCUs (edge padding included).
std::uint64_t jpegScanBlocks(const jpeg_decompress_struct& info, const JpegScan& scan);

} // namespace blobview
