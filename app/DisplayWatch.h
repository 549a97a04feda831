#pragma once

#include <string>

namespace blobview {

/// While it lives, a toolkit that cannot open the display (no display named, nothing there, or
/// access refused) does not abort with its own message: the program ends at once with one line
/// on standard error, "PROGRAM: cannot open the display" and which display it was, and
/// `status`. Covers every platform the toolkit may choose; nothing else changes.
class TDisplayWatch {
public:
    TDisplayWatch(std::string program, int status);
    ~TDisplayWatch();
    TDisplayWatch(const TDisplayWatch&) = delete;
    TDisplayWatch& operator=(const TDisplayWatch&) = delete;
};

/// The line TDisplayWatch writes, for the environment as it is now (without the line feed).
std::string noDisplayMessage(const std::string& program);

} // namespace blobview
