#pragma once

#include "picture/PictureDecoder.h"

#include <functional>

namespace blobview {

/// A decode through a library that cannot be stopped part way (libheif's decode of an image,
/// the toolkit's TIFF reader).
using TUnstoppableDecode = std::function<TDecodedImage(std::span<const std::uint8_t>)>;

/// Runs `decode` over a copy of `bytes` on a thread of its own when the context can be
/// cancelled, and waits for it. An ordinary cancel leaves the decode to finish alone while no
/// other decode an ordinary cancel left is still running in the program, and otherwise is
/// honoured once the decode is over (EDecodeCancelled either way); an abandon
/// (TDecodeCancel::abandon) leaves it at once, whatever else runs. Without a cancel the
/// decode runs here.
TDecodedImage decodeDetachable(std::span<const std::uint8_t> bytes, const TDecodeContext& context,
                               TUnstoppableDecode decode);

/// How many decodes run on threads of their own now (waited for, or left behind by a cancel).
/// Such a decode uses the toolkit until its end, so the program does not tear the toolkit down,
/// nor run its exit-time destructors, while one runs.
int decodesAside() noexcept;
/// How many of them an ordinary cancel left running (never more than one).
int decodesLeftBehind() noexcept;

} // namespace blobview
