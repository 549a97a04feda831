#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace blobview {

/// What one run of blobview-import is asked to do.
struct TImportCommand {
    enum class Action { Import, Sample, Help, Version, Error };
    Action action = Action::Error;
    bool withHeader = false;
    std::filesystem::path database;
    std::vector<std::filesystem::path> files;
    std::string error; ///< for Action::Error
};

/// Reads the arguments (without the program name). "--" ends the options, so a file whose
/// name starts with "-" can be given after it.
TImportCommand parseImportCommand(const std::vector<std::string>& arguments);

/// The --help text.
std::string importUsage(const std::string& program);

} // namespace blobview
