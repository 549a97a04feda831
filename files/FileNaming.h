#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blobview {

/// How a picture's file is named: a column alone (`path`), or a pattern of text and columns
/// in braces, `{n}` the record number and `{ext}` the picture's extension
/// (`{zoom_level}/{tile_column}/{tile_row}.{ext}`). A "/" in a name makes folders inside the
/// target folder.
struct TNamePattern {
    struct Part {
        enum class Kind { Text, Column, Number, Extension };
        Kind kind;
        std::string text; ///< the text, or the column's name
    };
    std::vector<Part> parts;

    /// The naming by record number and extension ("N.ext").
    static constexpr std::string_view kByNumber = "{n}.{ext}";

    /// Reads a pattern; an empty optional and `error` set (saying what is wrong with
    /// `written`) when it cannot be read.
    static std::optional<TNamePattern> parse(std::string_view written, std::string& error);
    /// The columns the pattern names, in order.
    std::vector<std::string> columns() const;

    /// The text of the `index`th column of columns() in the record being named; nothing for
    /// NULL.
    using ColumnText = std::function<std::optional<std::string>(std::size_t index)>;
    /// The file name of record `number` (relative to the target folder). Throws EFCreateError
    /// when a column it names is NULL or the name is refused (see refusedName).
    std::string fileName(int number, std::string_view extension, const ColumnText& column) const;
};

/// Why `path` (relative to the target folder, "/" between folders) may not be a file's name,
/// or "" when it may: empty, absolute, leading out of the folder, an empty, "." or ".." part, a
/// NUL character, a part longer than the file system takes.
std::string refusedName(std::string_view path);

} // namespace blobview
