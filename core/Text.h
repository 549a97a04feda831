#pragma once

#include <string>
#include <string_view>

namespace blobview {

/// ASCII-only case mapping: the letters a to z and A to Z, nothing else.
std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);

/// Compares two names without regard to ASCII letter case.
bool sameText(std::string_view a, std::string_view b);

/// Replaces each "%s" in `format`, left to right, with the next argument.
std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace blobview
