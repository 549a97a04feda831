#pragma once

#include "picture/PictureDecoder.h"

#include <functional>

namespace blobview {

/// A decode through a library that cannot be stopped part way (libheif's decode of an image,
/// the toolkit's TIFF reader).
using TUnstoppableDecode = std::function<TDecodedImage(std::span<const std::uint8_t>)>;

/// Runs `decode` over a copy of `bytes` on a thread of its own when the context can be
/// cancelled, and waits for it: an ordinary cancel is honoured once the decode is over
/// (EDecodeCancelled), an abandon (TDecodeCancel::abandon) at once, leaving the thread to
/// finish alone with all it uses. Without a cancel the decode runs here.
TDecodedImage decodeDetachable(std::span<const std::uint8_t> bytes, const TDecodeContext& context,
                               TUnstoppableDecode decode);

/// How many decodes run on threads of their own now (left behind by an abandon, or waited
/// for). Such a decode uses the toolkit until its end, so the program does not tear the
/// toolkit down, nor run its exit-time destructors, while one runs.
int decodesAside() noexcept;

} // namespace blobview
