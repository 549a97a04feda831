#pragma once

#include "picture/DecodeContext.h"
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
/// table or using colours its table lacks, and a canvas of more than 1024 x 1024 pixels that
/// is larger than the image's data could fill. The context's cancel is polled between rows
/// (EDecodeCancelled).
TDecodedImage decodeGif(std::span<const std::uint8_t> bytes, const TDecodeContext& context = {});

} // namespace blobview
