/*
 * Turns a field value into text by trying each handled type in turn; a null blob pointer gives an
 * empty string, not nothing.
 */
#include "store/NameText.h"

#include <charconv>

namespace blobview {

std::optional<std::string> nameText(const TFieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* bytes = std::get_if<TBlobData>(&value))
        return *bytes ? std::string((*bytes)->begin(), (*bytes)->end()) : std::string();
    if (const auto* small = std::get_if<std::int32_t>(&value))
        return std::to_string(*small);
    if (const auto* large = std::get_if<std::int64_t>(&value))
        return std::to_string(*large);
    if (const auto* real = std::get_if<double>(&value)) {
        char buffer[32];
        // Gives the shortest digits that read back as the same double, at most 24 characters: 0.1
        // becomes 0.1.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *real).ptr;
        return std::string(buffer, end);
    }
    return std::nullopt;
}

} // namespace blobview
