#pragma once

#include "support/FixturePictures.h"

#include <vector>

namespace blobview::bench {

/// A 6000 x 4000 JPEG with detail everywhere, as a camera gives: made once, on first use.
const fixtures::Bytes& photo();

/// `count` photos like photo(), each with bytes of its own (its number drawn in a corner), so
/// that nothing found for one is found for another: made once, on first use.
const std::vector<fixtures::Bytes>& photos(int count);

} // namespace blobview::bench
