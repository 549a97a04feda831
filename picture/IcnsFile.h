#pragma once

#include "picture/PictureBytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace blobview {

/// More parts (images, masks, table of contents entries) than this make an Apple icon file a
/// decoding failure: real files hold a few dozen, and Qt's reader spends seconds on a file of
/// hundreds of thousands of tiny ones.
inline constexpr std::size_t kMaxIcnsParts = 256;

/// Of an Apple icon file's images, largest first, at most this many are tried until one decodes:
/// enough to pass over the JPEG 2000 images of older files, which have no reader here.
inline constexpr std::size_t kMaxIcnsAttempts = 8;

/// One image of an Apple icon file, with where its own element (and its mask's, if kept apart)
/// lies in the file.
struct TIcnsImage {
    int width = 0, height = 0;
    int depth = 0; ///< bits a pixel; PNG and JPEG 2000 images count as 32
    std::span<const std::uint8_t> element;
    std::span<const std::uint8_t> mask; ///< empty when the image holds its own transparency
};

/// The images of an Apple icon file whose size it can tell without decoding (from the element
/// type, or from the embedded PNG's header), largest first; of equal size, the deeper first, then
/// in file order. Throws EInvalidGraphic when an element or a length the table of contents
/// declares lies beyond the data (Qt's reader allocates what the file declares before reading),
/// or the file holds more than kMaxIcnsParts parts.
std::vector<TIcnsImage> icnsImages(std::span<const std::uint8_t> bytes);

/// An Apple icon file holding `image` alone (and its mask), for Qt's reader to decode.
TPictureBytes icnsFileOf(const TIcnsImage& image);

} // namespace blobview
