#pragma once

#include "core/Errors.h"
#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace fixtures {

/// The picture a field of `file` behind the extension header `header` gives; the test fails
/// when it throws.
inline std::unique_ptr<blobview::TPicture> named(const char* header, const Bytes& file) {
    try {
        return blobview::loadPictureField(
            std::make_shared<const blobview::TPictureBytes>(withHeader(header, file)), {});
    } catch (const blobview::EInvalidGraphic& e) {
        ADD_FAILURE() << header << ": " << e.message();
        return nullptr;
    }
}

/// The error such a field gives; empty when it decodes.
inline std::string namedError(const char* header, const Bytes& file) {
    try {
        blobview::loadPictureField(
            std::make_shared<const blobview::TPictureBytes>(withHeader(header, file)), {});
        return {};
    } catch (const blobview::EInvalidGraphic& e) {
        return e.message();
    }
}

} // namespace fixtures
