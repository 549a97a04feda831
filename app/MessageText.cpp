/*
 * Turns the raw bytes of an error message into UTF-8 for the error dialog. errorDialogText passes
 * the message through displayMessage, which keeps it when isValidUtf8 accepts it and otherwise
 * sends it through windows1252ToUtf8. The check steps from sequence to sequence by the lengths
 * utf8SequenceLength returns, where 0 stops it.
 */
#include "app/MessageText.h"

#include "core/Text.h"

#include <cstdint>

namespace blobview {

// `at` must be below text.size(), because the lead byte is read before any bounds check.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t c = byte(at);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80)
        return 1;
    // C0 and C1 could only lead overlong forms of ASCII, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        code = c & 0x07;
    } else {
        return 0;
    }
    // `at + extra` is the index of the last continuation byte, so a sequence cut off by the end of
    // the text is refused before it is read.
    if (at + extra >= text.size())
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const std::uint8_t cc = byte(at + k);
        if ((cc & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (cc & 0x3F);
    }
    // These need the whole code: E0 80 80 has a valid lead but decodes to 0, and F4 90 80 80 to
    // 0x110000.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return extra + 1;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string windows1252ToUtf8(std::string_view text) {
    // 0x80..0x9F of Windows-1252; 0 marks the undefined bytes.
    static const std::uint16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        std::uint32_t c = static_cast<std::uint8_t>(ch);
        // An undefined byte keeps its value: 0x81 goes out as C2 81, while 0x80 becomes 0x20AC and
        // takes three bytes.
        if (c >= 0x80 && c <= 0x9F && high[c - 0x80] != 0)
            c = high[c - 0x80];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string displayMessage(std::string_view message) {
    // The choice is made for the whole message: one malformed byte converts everything, including
    // sequences that were valid UTF-8.
    std::string text = isValidUtf8(message) ? std::string(message) : windows1252ToUtf8(message);
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

std::string errorDialogText(std::string_view message) {
    return formatMessage(
        "%s%sPress OK to ignore and risk data corruption.%sPress Cancel to kill the program.",
        {displayMessage(message), "\r\n\r\n", "\r\n"});
}

} // namespace blobview
