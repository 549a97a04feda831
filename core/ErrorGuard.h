#pragma once

#include <exception>
#include <functional>
#include <string>

namespace blobview {

/// Receives every error that reaches an entry point from the toolkit (event handler, slot,
/// timer, paint). The application installs its error path here; until it does, errors are
/// written to standard error.
using ErrorHandler = std::function<void(std::exception_ptr)>;

void setErrorHandler(ErrorHandler handler);

/// Hands the error to the installed handler. Never throws.
void handleError(std::exception_ptr error) noexcept;

/// Runs `body`, catching every exception so that none unwinds through the toolkit's frames.
template <class Body> void guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        handleError(std::current_exception());
    }
}

/// "Kind: message" for the diagnostic log; works for any exception.
std::string describeError(std::exception_ptr error);

} // namespace blobview
