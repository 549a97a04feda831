#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace blobview {

/// Encoded picture bytes: a picture field's content or a whole picture file.
using TPictureBytes = std::vector<std::uint8_t>;
/// Encoded bytes shared by whoever holds them and never changed once made, so a picture keeps
/// the bytes it was decoded from without copying them.
using TSharedPictureBytes = std::shared_ptr<const TPictureBytes>;

} // namespace blobview
