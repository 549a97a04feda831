#pragma once

#include "picture/PictureDecoder.h"

#include <cstdint>
#include <span>

namespace blobview {

/// Decodes the first image of a GIF with giflib, in one pass, onto a transparent canvas of the
/// logical screen (grown to hold that image where the screen is smaller). Canvas pixels the
/// image does not cover, and image pixels its data leaves out (data cut short or damaged), are
/// transparent; so are the pixels of its transparent index, which keep their palette colour.
/// The raster is Format_ARGB32, or Format_RGB32 when every pixel is opaque. `consumed` is the
/// whole input. Throws EInvalidGraphic for a file with no image, an image without a colour
/// table or using colours its table lacks, and a canvas larger than the image's data could
/// fill (see gifCanvasIsJustified).
TDecodedImage decodeGif(std::span<const std::uint8_t> bytes);

/// The most pixels an LZW stream of `dataBytes` bytes (its sub-blocks' contents) with the
/// given minimum code size can yield.
std::uint64_t gifLzwPixelBound(std::uint64_t dataBytes, int minimumCodeSize);

/// Whether a canvas of `canvasPixels` is worth allocating for an image of `dataBytes` bytes
/// of LZW data: at most what that data can yield, plus kGifFreeCanvasPixels.
bool gifCanvasIsJustified(std::uint64_t canvasPixels, std::uint64_t dataBytes, int minimumCodeSize);

/// Canvas pixels any GIF may have whatever its data (1024 x 1024).
inline constexpr std::uint64_t kGifFreeCanvasPixels = std::uint64_t{1} << 20;

} // namespace blobview
