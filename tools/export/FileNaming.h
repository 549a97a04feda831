#pragma once

#include "store/Field.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blobview {

/// How --name names the files: a column alone (`--name path`), or a pattern of text and
/// columns in braces, `{n}` the record number and `{ext}` the picture's extension
/// (`--name '{zoom_level}/{tile_column}/{tile_row}.{ext}'`).
struct TNamePattern {
    struct Part {
        enum class Kind { Text, Column, Number, Extension };
        Kind kind;
        std::string text; ///< the text, or the column's name
    };
    std::vector<Part> parts;

    /// Reads a --name value; an empty optional and `error` set when it cannot be read.
    static std::optional<TNamePattern> parse(std::string_view written, std::string& error);
    /// The columns the pattern names, in order.
    std::vector<std::string> columns() const;
};

/// A value of a record as a part of a file name: a text or bytes as they are, a number in
/// decimal; nothing for NULL.
std::optional<std::string> nameText(const TFieldValue& value);

/// Why `path` (relative to the target folder, "/" between folders) may not be a file's name,
/// or "" when it may: empty, absolute, leading out of the folder, an empty, "." or ".." part, a
/// NUL character, a part longer than the file system takes.
std::string refusedName(std::string_view path);

} // namespace blobview
