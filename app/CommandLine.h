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

/// Parses the arguments after the program name, exactly as the process received them: options
/// of the toolkit are no options of blobview. Anything that starts with "-" is an option until
/// "--"; only --help, -h and --version are known.
TCommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The text `--help` prints.
std::string usageText(const std::string& program);

} // namespace blobview
