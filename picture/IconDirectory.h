#pragma once

#include <cstdint>
#include <span>

namespace blobview {

/// Whether the bytes are a whole Windows icon (`type` 1) or cursor (`type` 2) file: reserved
/// word 0, the type, 1 to 256 entries, every entry's image inside the bytes, after the
/// directory, and a PNG or a device-independent bitmap (header of 40, 108 or 124 bytes, one
/// plane, a valid bit count and compression). Junk that merely starts 00 00 01 00 fails it.
bool isIconDirectory(std::span<const std::uint8_t> bytes, unsigned type);

/// The same check over the first bytes of a file of `total` bytes, as a survey reads them: what
/// lies past `head` is taken on trust.
bool iconDirectoryStartsWith(std::span<const std::uint8_t> head, std::uint64_t total,
                             unsigned type);

/// Bits a pixel of image `index` of an icon or cursor file, from its bitmap header or its PNG
/// header (bit depth times channels); 0 when the entry or its image header is not there.
int iconImageBits(std::span<const std::uint8_t> bytes, int index);

inline bool isIconFile(std::span<const std::uint8_t> bytes) {
    return isIconDirectory(bytes, 1);
}
inline bool isCursorFile(std::span<const std::uint8_t> bytes) {
    return isIconDirectory(bytes, 2);
}

} // namespace blobview
