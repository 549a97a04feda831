#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Decodes `bytes` with Qt's image reader for `format.qtFormat`, always named explicitly (Qt's
/// own content sniffing never picks the reader). Of a file with several images, icons and
/// cursors give their largest image, other formats their first. The raster is never
/// premultiplied. `consumed` is the whole input. Throws EInvalidGraphic, or EDecodeCancelled
/// when the context's cancel asks it to stop (polled on every read the reader makes).
TDecodedImage decodeWithQt(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                           const TDecodeContext& context = {});

} // namespace blobview
