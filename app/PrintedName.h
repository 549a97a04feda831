#pragma once

#include <string>
#include <string_view>

namespace blobview {

/// `name` as a listing prints it, one entry on one line: as it is, unless it holds a control
/// character (C0, DEL, C1) or bytes that are no UTF-8, is empty, or starts with a double
/// quote; then in double quotes, escaped as in a C string literal (\n, \t, \", \\, any other
/// such byte as \ooo), so that every printed name that starts with a double quote is a quoted one.
std::string printedName(std::string_view name);

/// `word` as one word of a shell command: as it is when it holds only letters, digits and
/// characters no shell treats specially; in single quotes otherwise; and as $'...' with the
/// escapes above when it holds a control character or bytes that are no UTF-8, so that the
/// command stays on one line and sends the terminal nothing it acts on.
std::string shellWord(std::string_view word);

} // namespace blobview
