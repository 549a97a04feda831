#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace blobview {

/// The length of the well-formed UTF-8 sequence at byte `at` of `text` (1 to 4; 1 for ASCII),
/// or 0 when none starts there (a stray or overlong byte, a surrogate, past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
/// U+10FFFF).
bool isValidUtf8(std::string_view text);

/// Converts text in the legacy code page (Windows-1252) to UTF-8. The five bytes that code
/// page leaves undefined map to the C1 control characters of the same value.
std::string windows1252ToUtf8(std::string_view text);

/// The message as the error dialog shows it: converted from the legacy code page when it is
/// not valid UTF-8, and ending in a full stop unless it is empty.
std::string displayMessage(std::string_view message);

/// The whole text of the error dialog for an error message, with CR LF line breaks.
std::string errorDialogText(std::string_view message);

} // namespace blobview
