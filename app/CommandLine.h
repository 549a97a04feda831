#pragma once

#include "core/CommandOption.h"
#include "core/DefinitionReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace blobview {

/// What the command line asks for: `blobview [--table NAME] [--column NAME] [DATABASE]`,
/// `blobview --list [DATABASE]`, `--help`, `--version`; a server's URI or `--server CONNINFO` in
/// place of DATABASE.
struct TCommandLine {
    enum class Action { Run, List, Help, Version, Error };
    Action action = Action::Run;
    std::optional<std::string> database; ///< replaces the DatabaseName setting for this run
    /// A database server's libpq connection string: a "postgresql://" or "postgres://" URI in
    /// place of DATABASE, or the value of --server. The run then uses the server's classes.
    std::optional<std::string> server;
    std::optional<std::string> table;    ///< the table or view to show instead of tblImageData
    std::optional<std::string> column;   ///< the picture column instead of ImageData
    bool orientation = true;             ///< false: pictures shown as stored (--no-orientation)
    std::optional<std::string> viewMode; ///< "Fit" (--fit) or "ActualSize" (--actual)
    bool settings = true;                ///< false: the settings file is ignored (--no-settings)
    bool animate = false;                ///< animations play as shown (--animate)
    bool sheet = false;                  ///< the contact sheet opens with the window (--sheet)
    /// The bound of the memory kept for pictures, in MiB (--picture-memory); the default else.
    std::optional<std::size_t> pictureMemory;
    std::string error;
};

/// Parses the arguments after the program name, exactly as the process received them: options
/// of the toolkit are no options of blobview. Anything that starts with "-" is an option until
/// "--". An option's value follows it ("--table tiles") or an "=" ("--table=tiles").
TCommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The settings the command line replaces in the window definition: the database name (used
/// as written), the query of `--table` (its name quoted as an identifier) and the picture
/// view's field: `--column`, else `pictureColumn` (what `--table` alone shows).
TSettingOverrides settingOverrides(const TCommandLine& commandLine,
                                   const std::optional<std::string>& pictureColumn);

/// The text `--help` prints.
std::string usageText(const std::string& program);

} // namespace blobview
