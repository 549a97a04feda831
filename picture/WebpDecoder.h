#pragma once

#include "picture/DecodeContext.h"
#include "picture/PictureDecoder.h"

#include <QSize>
#include <cstdint>
#include <optional>
#include <span>

namespace blobview {

/// What a WebP file's header tells before any pixel is decoded.
struct TWebpHeader {
    QSize size;
    bool alpha = false;
    bool animated = false;
};

/// The header of a WebP file (or of a bare VP8 / VP8L bitstream, as an animation's frame
/// holds), or nothing when libwebp cannot read one from these bytes.
std::optional<TWebpHeader> readWebpHeader(std::span<const std::uint8_t> bytes);

/// The size a picture of `pictureSize` is decoded at for `displaySize`: the smallest size of
/// the same proportions that still covers the display where the picture is larger, else the
/// picture's own size (also for an empty display size).
QSize webpDecodeSize(QSize pictureSize, QSize displaySize);

/// Decodes a still WebP picture (a file or a bare VP8 / VP8L bitstream) with libwebp, scaled
/// by libwebp itself to webpDecodeSize() where the picture is larger than `displaySize`. The
/// raster is Format_ARGB32 (not premultiplied) for a picture with alpha, else Format_RGB32,
/// and carries the file's colour profile as its colour space. `size` is the picture's own,
/// `consumed` the whole input. A picture whose full raster exceeds kMaxRasterBytes is refused
/// from its header. A file's data is fed to libwebp's incremental decoder in slices, the
/// context's cancel polled between them (EDecodeCancelled). Throws EInvalidGraphic for data libwebp
/// cannot decode, data cut short, and an animation (whose frames are for a demuxer).
TDecodedImage decodeWebp(std::span<const std::uint8_t> bytes, QSize displaySize,
                         const TDecodeContext& context = {});

} // namespace blobview
