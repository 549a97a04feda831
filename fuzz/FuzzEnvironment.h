#pragma once

#include "picture/Picture.h"
#include "picture/PictureBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace blobview::fuzz {

/// A fuzz input as a picture field, loaded as the picture view loads it.
struct TLoadedField {
    TSharedPictureBytes field;
    std::unique_ptr<TPicture> picture; ///< null: no picture, or the header-named error
};

/// Loads `data` at the view's size. The error the view reports for a format named by a header
/// counts as no picture; any other exception escapes and the fuzzer reports it as a crash.
/// Linking this file also gives the target its LLVMFuzzerInitialize, which makes the
/// application object the decoders expect and keeps the toolkit's warnings off the output.
TLoadedField loadField(const std::uint8_t* data, std::size_t size);

} // namespace blobview::fuzz
