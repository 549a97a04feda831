#pragma once

#include <QImage>
#include <cstdint>
#include <span>

namespace blobview {

/// Image `index` of a Windows icon or cursor file when it is a 32-bit bitmap whose alpha bytes
/// are all zero: its colours with the AND mask as transparency, as the system that made the
/// format shows it (Qt's reader takes the zero alpha at its word and gives a blank image). A
/// null image for every other image, which Qt's reader decodes as it is.
QImage iconImageWithMask(std::span<const std::uint8_t> bytes, int index);

/// The bytes of image `index` of a Windows icon or cursor file as its directory gives them (cut
/// at the end of the file); empty when the directory has no such entry.
std::span<const std::uint8_t> iconImageBytes(std::span<const std::uint8_t> bytes, int index);

} // namespace blobview
