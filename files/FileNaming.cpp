/*
 * Turns a written pattern into parts and builds a record's file name from them. `parse` splits
 * plain text from braces, `columns` tells which column texts will be asked for, and `fileName`
 * fetches those by position while it joins the parts. The finished name then goes through
 * `refusedName`, because column text may bring slashes or dots of its own that the pattern does
 * not show.
 */
#include "files/FileNaming.h"

#include "core/Errors.h"

#include <climits>

namespace blobview {

std::optional<TNamePattern> TNamePattern::parse(std::string_view written, std::string& error) {
    TNamePattern pattern;
    // Text without braces is a column's name as a whole: `path` takes the name from that column
    // and is not itself a file name.
    if (written.find_first_of("{}") == std::string_view::npos) {
        pattern.parts.push_back({Part::Kind::Column, std::string(written)});
        return pattern;
    }
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t open = written.find_first_of("{}", at);
        // With no brace left, `open` is npos and substr runs to the end of `written`. For
        // `{n}.{ext}` the second round has at = 3 and open = 4, which gives the text ".".
        if (open == std::string_view::npos || open > at)
            pattern.parts.push_back({Part::Kind::Text, std::string(written.substr(at, open - at))});
        if (open == std::string_view::npos)
            break;
        const std::size_t close = written.find('}', open + 1);
        const std::size_t nextOpen = written.find('{', open + 1);
        // npos is the largest value, so having no further `{` passes the last test; `{a{b}` has
        // nextOpen 2 below close 4 and is refused.
        if (written[open] == '}' || close == std::string_view::npos || nextOpen < close) {
            error = "unmatched brace in \"" + std::string(written) + "\"";
            return std::nullopt;
        }
        const std::string name(written.substr(open + 1, close - open - 1));
        if (name.empty()) {
            error = "empty braces in \"" + std::string(written) + "\"";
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

std::vector<std::string> TNamePattern::columns() const {
    std::vector<std::string> names;
    for (const Part& p : parts)
        if (p.kind == Part::Kind::Column)
            names.push_back(p.text);
    return names;
}

std::string TNamePattern::fileName(int number, std::string_view extension,
                                   const ColumnText& column) const {
    std::string name;
    std::size_t columnAt = 0;
    for (const Part& part : parts) {
        switch (part.kind) {
        case Part::Kind::Text:
            name += part.text;
            break;
        case Part::Kind::Number:
            name += std::to_string(number);
            break;
        case Part::Kind::Extension:
            name += extension;
            break;
        case Part::Kind::Column: {
            // The index counts column parts in the order `columns` lists them, so a column named
            // twice is asked for under two indexes.
            const std::optional<std::string> text = column(columnAt++);
            if (!text)
                throw EFCreateError("no file name: column \"" + part.text + "\" is NULL");
            name += *text;
        }
        }
    }
    if (const std::string why = refusedName(name); !why.empty())
        throw EFCreateError("the file name \"" + name + "\" is refused: " + why);
    return name;
}

std::string refusedName(std::string_view path) {
    if (path.empty())
        return "the name is empty";
    if (path.front() == '/')
        return "it is an absolute path";
    if (path.find('\0') != std::string_view::npos)
        return "it holds a NUL character";
    // The `<=` gives a trailing slash one more round: for `a/`, `at` becomes 2, equal to the size,
    // and the empty last part is refused.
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
    if (path.size() >= PATH_MAX)
        return "it is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
    return {};
}

} // namespace blobview
