#pragma once

#include <optional>
#include <string>
#include <vector>

namespace blobview {

/// What the command line asks for: `blobview [DATABASE]`, `--help`, `--version`.
struct TCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::optional<std::string> database; ///< replaces the DatabaseName setting for this run
    std::string error;
};

/// Parses the arguments after the program name (the toolkit's own options already removed).
TCommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The text `--help` prints.
std::string usageText(const std::string& program);

} // namespace blobview
