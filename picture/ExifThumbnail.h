#pragma once

#include "picture/DecodeContext.h"
#include "picture/Orientation.h"
#include "picture/Picture.h"
#include "picture/PictureBytes.h"

#include <QSize>
#include <cstdint>
#include <memory>
#include <span>

namespace blobview {

/// The JPEG stream of the thumbnail a JPEG's Exif block carries: the second directory's
/// JPEGInterchangeFormat and JPEGInterchangeFormatLength, when both lie within the block and
/// the bytes open with a start-of-image marker. Empty otherwise; never reads outside `jpeg`.
std::span<const std::uint8_t> exifThumbnailBytes(std::span<const std::uint8_t> jpeg);

/// The picture of a JPEG field shown from its Exif thumbnail, for a cell of `cell` pixels the
/// picture is fitted into: only where the thumbnail, turned by the main image's orientation
/// (unless `use` is Ignore), has the main image's shape and is at least as large as the main
/// image fitted into the cell, and the main image needs no colour conversion. Its raster is the
/// thumbnail's, its size the main image's. Nothing when any of that fails (the caller decodes
/// the main image); EDecodeCancelled when the context asks to stop.
std::unique_ptr<TPicture> loadExifThumbnail(const TSharedPictureBytes& field, QSize cell,
                                            const TDecodeContext& context = {},
                                            TOrientationUse use = TOrientationUse::Apply);

} // namespace blobview
