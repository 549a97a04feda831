#pragma once

#include <cstdint>
#include <span>

namespace blobview {

/// Structural completeness checks for formats whose Qt reader hands out a partly decoded
/// picture when the data ends early (it fills the rest). Each walks the file's layout only,
/// without decoding; unknown variants count as complete and are left to the reader.

/// A BMP whose pixel data (or RLE stream up to its end-of-bitmap code) is all present.
bool bmpIsComplete(std::span<const std::uint8_t> bytes);

/// A GIF whose blocks are all present, up to and including its trailer.
bool gifIsComplete(std::span<const std::uint8_t> bytes);

/// An Apple icon image whose elements, and the element lengths its table of contents declares,
/// all lie within the data. Qt's reader allocates whatever length the file declares before
/// reading, so a few crafted bytes could otherwise ask for gigabytes.
bool icnsIsComplete(std::span<const std::uint8_t> bytes);

} // namespace blobview
