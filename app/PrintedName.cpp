#include "app/PrintedName.h"

#include "app/MessageText.h"

#include <cstdint>

namespace blobview {

namespace {

/// Calls `shown(character)` for each character that prints as it is and `escaped(byte)` for
/// each byte of a control character or of bytes that are no UTF-8.
template <class Shown, class Escaped>
void forEachCharacter(std::string_view text, Shown shown, Escaped escaped) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const bool control =
            length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
            (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0);
        if (!control) {
            shown(text.substr(i, length));
            i += length;
            continue;
        }
        for (std::size_t end = i + (length ? length : 1); i < end; ++i)
            escaped(static_cast<std::uint8_t>(text[i]));
    }
}

bool printsAsItIs(std::string_view text) {
    bool plain = true;
    forEachCharacter(
        text, [](std::string_view) {}, [&](std::uint8_t) { plain = false; });
    return plain;
}

/// The escape both C and the shell's $'...' read back as `byte`.
std::string escape(std::uint8_t byte) {
    static const char named[] = "abtnvfr"; // 7 to 13
    if (byte >= 7 && byte <= 13)
        return {'\\', named[byte - 7]};
    return {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
}

/// `text` between `quote`s, with `quote` and the backslash escaped.
std::string escaped(std::string_view text, char quote) {
    std::string out(1, quote);
    forEachCharacter(
        text,
        [&](std::string_view character) {
            if (character[0] == quote || character[0] == '\\')
                out += '\\';
            out += character;
        },
        [&](std::uint8_t byte) { out += escape(byte); });
    return out + quote;
}

} // namespace

std::string printedName(std::string_view name) {
    if (!name.empty() && name.front() != '"' && printsAsItIs(name))
        return std::string(name);
    return escaped(name, '"');
}

std::string shellWord(std::string_view word) {
    if (!printsAsItIs(word))
        return "$" + escaped(word, '\'');
    // A leading "=" is a command's path to zsh.
    bool plain = !word.empty() && word.front() != '=';
    for (char c : word)
        plain =
            plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("_./:=@%+,-").find(c) != std::string_view::npos);
    if (plain)
        return std::string(word);
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace blobview
