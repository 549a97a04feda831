#pragma once

#include <cstdint>
#include <span>

namespace blobview {

/// Whether every pixel of a GIF's first image is in the data: its LZW stream yields as many
/// pixels as the image descriptor declares. Only the first image is shown, so what follows it
/// (further frames, the trailer) may be cut or missing. Qt's reader fills an image whose data
/// ends early instead of failing, so a picture that lost pixels is refused on this answer.
bool gifFirstImageIsComplete(std::span<const std::uint8_t> bytes);

} // namespace blobview
