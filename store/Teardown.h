#pragma once

#include "core/ErrorGuard.h"

#include <cstdio>
#include <exception>

namespace blobview {

/// Runs one step of tearing a component down. Destructors never throw: an error is written to
/// standard error and the teardown goes on.
template <class Step> void tearDown(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        std::fprintf(stderr, "%s\n", describeError(std::current_exception()).c_str());
    }
}

} // namespace blobview
