#pragma once

#include "picture/PictureBytes.h"

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace blobview {

/// How many bytes Qt's BMP reader must be given for `bytes` to decode completely: the size of
/// the data itself, or more when only the padding of the last row is missing (the reader is then
/// given that many bytes, zero-padded). None when pixels are missing: the pixel array ends early,
/// or an RLE stream ends before its end-of-bitmap code and before the last row. Qt's reader
/// would fill in the rest instead of failing. Unknown layouts are left to the reader.
std::optional<std::size_t> bmpReadableLength(std::span<const std::uint8_t> bytes);

/// The bytes to hand Qt's reader for `bytes`, zero-padded to `length` (see bmpReadableLength).
/// Info headers of 52 and 56 bytes, and a 40-byte one with BI_ALPHABITFIELDS, which that
/// reader refuses, become 108-byte ones holding the same masks, the palette and pixels moved
/// along. Empty when `bytes` serve as they are.
TPictureBytes bmpForReader(std::span<const std::uint8_t> bytes, std::size_t length);

/// Qt's reader widens a colour channel of fewer than 8 bits by shifting alone, so a 5-6-5 white
/// reads as (248, 252, 248). Repeats the high bits into the low ones instead, for each channel
/// the BMP's masks (or the 16-bit default 5-5-5) give fewer than 8 bits.
void widenBmpChannels(std::span<const std::uint8_t> bytes, QImage& image);

} // namespace blobview
