#pragma once

#include <cstddef>
#include <cstdint>

namespace blobview {

/// Undoes a PNG row filter: `filtered` holds the `length` bytes after the filter byte,
/// `prior` the previous unfiltered row of the same pass (zeros for a pass's first row), the
/// unfiltered row goes to `out` (which overlaps neither). `bytesPerPixel` is 1 to 4 (1 below
/// 8 bits a pixel). False for an unknown filter type.
bool unfilterPngRow(int filter, const std::uint8_t* filtered, const std::uint8_t* prior,
                    std::uint8_t* out, std::size_t length, int bytesPerPixel);

} // namespace blobview
