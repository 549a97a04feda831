#pragma once

#include <optional>
#include <string>
#include <vector>

namespace blobview {

/// What one run of blobview-export is asked to do:
/// `blobview-export [--table NAME] [--column NAME] [--name NAME] [--jpeg | --png | --format F]
/// [--force] [--parents]
/// DATABASE FOLDER`.
struct TExportCommand {
    enum class Action { Export, Help, Version, Error };
    Action action = Action::Error;
    std::optional<std::string> table;  ///< instead of tblImageData
    std::optional<std::string> column; ///< instead of ImageData, or the column --table picks
    /// As stored; every picture as N.jpg, as the viewer exports it; every picture as PNG.
    enum class Format { AsStored, Jpeg, Png };
    Format format = Format::AsStored;
    bool force = false;                ///< existing files may be replaced
    bool parents = false;              ///< the folder is made, with its parents, when missing
    std::optional<std::string> name;   ///< --name: a column or a pattern naming the files
    std::string database;              ///< a file, a server's URI or the --server connection string
    std::optional<std::string> server; ///< --server: a libpq connection string
    std::string folder;
    std::string error; ///< for Action::Error
};

/// Reads the arguments (without the program name). "--" ends the options.
TExportCommand parseExportCommand(const std::vector<std::string>& arguments);

/// The --help text.
std::string exportUsage(const std::string& program);

} // namespace blobview
