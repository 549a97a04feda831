#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Whether the bytes open as JPEG XL: the bare codestream (FF 0A) or the container's
/// signature box.
bool isJxlFile(std::span<const std::uint8_t> bytes);

/// Decodes the first frame of a JPEG XL picture with libjxl, its orientation applied, every
/// depth reduced to 8 bits a channel, alpha kept. Format_ARGB32 (not premultiplied) with
/// alpha, else Format_RGB32. `consumed` is the whole input. Throws EInvalidGraphic, or
/// EDecodeCancelled when the context's cancel asks (polled before every task of the library's
/// thread pool).
TDecodedImage decodeJxl(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                        const TDecodeContext& context = {});

} // namespace blobview
