/*
 * Handles file names taken from a record's columns. TNamePattern::parse splits the --name value
 * into parts once, before any record is read; nameText then turns field values into text, and
 * refusedName judges a finished relative path. The check belongs after the parts are joined, since
 * a harmless-looking value can form a ".." or empty part together with its neighbours.
 */
#include "tools/export/FileNaming.h"

#include <charconv>
#include <climits>

namespace blobview {

std::optional<TNamePattern> TNamePattern::parse(std::string_view written, std::string& error) {
    TNamePattern pattern;
    // Without braces the whole value is a column name, so "n" here means a column called n, while
    // "{n}" is the record number.
    if (written.find_first_of("{}") == std::string_view::npos) {
        pattern.parts.push_back({Part::Kind::Column, std::string(written)});
        return pattern;
    }
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t open = written.find_first_of("{}", at);
        // Keeps the literal text before the brace, or the whole tail when none is left.
        // "{a}/x.{ext}" gives column a, text "/x.", then the extension.
        if (open == std::string_view::npos || open > at)
            pattern.parts.push_back({Part::Kind::Text, std::string(written.substr(at, open - at))});
        if (open == std::string_view::npos)
            break;
        const std::size_t close = written.find('}', open + 1);
        const std::size_t nextOpen = written.find('{', open + 1);
        // Catches a stray "}", a "{" never closed, and a "{" inside another as in "{a{b}". With no
        // further "{", nextOpen is npos, the largest value, and passes.
        if (written[open] == '}' || close == std::string_view::npos || nextOpen < close) {
            error = "option --name: unmatched brace in \"" + std::string(written) + "\"";
            return std::nullopt;
        }
        const std::string name(written.substr(open + 1, close - open - 1));
        if (name.empty()) {
            error = "option --name: empty braces in \"" + std::string(written) + "\"";
            return std::nullopt;
        }
        pattern.parts.push_back({name == "n"     ? Part::Kind::Number
                                 : name == "ext" ? Part::Kind::Extension
                                                 : Part::Kind::Column,
                                 name});
        at = close + 1;
    }
    return pattern;
}

// A column used twice is listed twice: exportPictures keeps one field per entry and picks it by
// position, so order and repeats matter.
std::vector<std::string> TNamePattern::columns() const {
    std::vector<std::string> names;
    for (const Part& p : parts)
        if (p.kind == Part::Kind::Column)
            names.push_back(p.text);
    return names;
}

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
        // Gives the shortest text that reads back as the same number, whatever the locale: 0.5 is
        // "0.5" and 3.0 is "3". No terminator is written, hence the end pointer.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *real).ptr;
        return std::string(buffer, end);
    }
    return std::nullopt;
}

std::string refusedName(std::string_view path) {
    if (path.empty())
        return "the name is empty";
    if (path.front() == '/')
        return "it is an absolute path";
    if (path.find('\0') != std::string_view::npos)
        return "it holds a NUL character";
    // Running while at equals the size lets a trailing slash show up as an empty last part: "a/"
    // is refused, "a/b" passes.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(at, slash - at);
        if (part == "..")
            return "it leads out of the folder";
        if (part.empty() || part == ".")
            return "it has an empty or \".\" part";
        if (part.size() > NAME_MAX)
            return "a part is longer than " + std::to_string(NAME_MAX) + " bytes";
        at = slash + 1;
    }
    // PATH_MAX counts the terminating NUL, so the longest accepted path is one byte shorter.
    if (path.size() >= PATH_MAX)
        return "it is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
    return {};
}

} // namespace blobview
