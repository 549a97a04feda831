#pragma once

#include "picture/PictureDecoder.h"

namespace blobview {

/// Largest SVG document shown, after a gzip'd one is unpacked.
inline constexpr std::size_t kMaxSvgBytes = std::size_t{10} << 20;

/// Whether the bytes are an SVG document (or a gzip'd one): its root element, after any XML
/// declaration, comments and document type, is `svg`.
bool isSvgFile(std::span<const std::uint8_t> bytes);

/// Renders an SVG document with Qt SVG at the smallest size that covers `displaySize` (an
/// empty size: at its own size). Nothing outside the document is ever loaded: references to
/// anything but the document itself or data URIs are dropped before rendering. A document over
/// kMaxSvgBytes, or whose elements with the copies `use` makes of them are over a bound, is
/// refused. Format_ARGB32, not premultiplied. Throws EInvalidGraphic, or EDecodeCancelled when
/// the context's cancel asks (polled as the document is read and between bands of rows drawn;
/// a drawing of too many elements to draw in bands is drawn through decodeDetachable).
TDecodedImage decodeSvg(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                        QSize displaySize, const TDecodeContext& context = {});

} // namespace blobview
