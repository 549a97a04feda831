#pragma once

#include <stdexcept>
#include <string>

namespace blobview {

/// An error with a kind (the exception class name, e.g. "EDatabaseError") and a message.
/// Only the message is ever shown to the user; the kind goes to the diagnostic log.
class Exception : public std::runtime_error {
public:
    Exception(std::string kind, std::string message)
        : std::runtime_error(message), kind_(std::move(kind)), message_(std::move(message)) {}

    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string kind_;
    std::string message_;
};

#define BLOBVIEW_ERROR_KIND(Name, Base)                                                            \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        explicit Name(std::string message) : Base(#Name, std::move(message)) {}                    \
                                                                                                   \
    protected:                                                                                     \
        Name(std::string kind, std::string message) : Base(std::move(kind), std::move(message)) {} \
    };

BLOBVIEW_ERROR_KIND(EAbort, Exception)           // the silent abort: reported by nobody
BLOBVIEW_ERROR_KIND(EDatabaseError, Exception)   // record set, connection and SQLite failures
BLOBVIEW_ERROR_KIND(EInOutError, Exception)      // the client library cannot be loaded
BLOBVIEW_ERROR_KIND(EResNotFound, Exception)     // a resource the program carries is missing
BLOBVIEW_ERROR_KIND(EReadError, Exception)       // a window definition that cannot be read
BLOBVIEW_ERROR_KIND(EStreamError, Exception)     // files
BLOBVIEW_ERROR_KIND(EFCreateError, EStreamError) // a file cannot be created
BLOBVIEW_ERROR_KIND(EWriteError, EStreamError)   // a file cannot be written
BLOBVIEW_ERROR_KIND(EInvalidGraphic, Exception)  // picture data that cannot be decoded
BLOBVIEW_ERROR_KIND(EInvalidGraphicOperation, Exception) // a conversion that is not possible

#undef BLOBVIEW_ERROR_KIND

} // namespace blobview
