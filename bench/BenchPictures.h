#pragma once

#include "support/FixturePictures.h"

namespace blobview::bench {

/// A 6000 x 4000 JPEG with detail everywhere, as a camera gives: made once, on first use.
const fixtures::Bytes& photo();

} // namespace blobview::bench
