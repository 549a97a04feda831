#pragma once

#include "picture/Animation.h"

namespace blobview {

// The readers of each format behind openAnimation: each gives none for bytes that are no
// animation of its format.
std::unique_ptr<TAnimation> openGifAnimation(std::span<const std::uint8_t> bytes);
std::unique_ptr<TAnimation> openPngAnimation(std::span<const std::uint8_t> bytes);
std::unique_ptr<TAnimation> openWebpAnimation(std::span<const std::uint8_t> bytes);

} // namespace blobview
