#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace blobview {

/// Reads the option at `arguments[i]` when it is `--table` or `--column`, its name following it
/// or after "=", and moves `i` past what it took. Returns the usage error, or "" when read.
/// (The viewer and the export tool take these options alike.)
std::string readNameOption(const std::vector<std::string>& arguments, std::size_t& i,
                           std::optional<std::string>& table, std::optional<std::string>& column);

} // namespace blobview
