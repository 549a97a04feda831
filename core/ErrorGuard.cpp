/*
 * Keeps one error handler for the whole process and sends caught errors to it, or to standard
 * error while none is installed. The slot has no lock, so set the handler before other threads can
 * report errors.
 */
#include "core/ErrorGuard.h"

#include "core/Errors.h"

#include <cstdio>
#include <string>

namespace blobview {

namespace {
ErrorHandler& installedHandler() {
    static ErrorHandler handler;
    return handler;
}
} // namespace

void setErrorHandler(ErrorHandler handler) {
    installedHandler() = std::move(handler);
}

std::string describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        // Must come before the std::exception clause, which would also match and lose the kind.
        return e.kind() + ": " + e.message();
    } catch (const std::bad_alloc&) {
        return "EOutOfMemory: Out of memory";
    } catch (const std::exception& e) {
        return std::string("Exception: ") + e.what();
    } catch (...) {
        return "Exception: unknown error";
    }
}

void handleError(std::exception_ptr error) noexcept {
    try {
        if (auto& handler = installedHandler()) {
            handler(error);
            return;
        }
        std::fprintf(stderr, "%s\n", describeError(error).c_str());
    } catch (...) {
        // An exception from the handler itself ends here, since leaving a noexcept function would
        // terminate the program.
        std::fprintf(stderr, "error while handling an error\n");
    }
}

} // namespace blobview
