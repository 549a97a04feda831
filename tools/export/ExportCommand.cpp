#include "tools/export/ExportCommand.h"

#include "core/CommandOption.h"

#include <cstddef>

namespace blobview {

TExportCommand parseExportCommand(const std::vector<std::string>& arguments) {
    TExportCommand command;
    auto error = [&](std::string text) {
        command.action = TExportCommand::Action::Error;
        command.error = std::move(text);
        return command;
    };
    std::vector<std::string> names;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            names.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            command.action = TExportCommand::Action::Help;
            return command;
        } else if (arg == "--version") {
            command.action = TExportCommand::Action::Version;
            return command;
        } else if (arg == "--jpeg") {
            command.jpeg = true;
        } else if (arg == "--force") {
            command.force = true;
        } else if (std::string text = readNameOption(arguments, i, command.table, command.column);
                   !text.empty()) {
            return error(std::move(text));
        }
    }
    if (names.size() != 2)
        return error("a database and a folder are needed");
    command.database = names[0];
    command.folder = names[1];
    command.action = TExportCommand::Action::Export;
    return command;
}

std::string exportUsage(const std::string& program) {
    return "Usage: " + program +
           " [--table NAME] [--column NAME] [--jpeg] [--force] DATABASE FOLDER\n"
           "Writes the picture of every record of an SQLite database into FOLDER as N.EXT\n"
           "(N = record number, EXT = the format's usual extension), the bytes as stored.\n"
           "\n"
           "  --table NAME   the table or view to read instead of tblImageData\n"
           "  --column NAME  the picture column instead of ImageData (with --table and\n"
           "                 without it: the column blobview --table would show)\n"
           "  --jpeg         write every picture as N.jpg, as blobview's double-click does\n"
           "  --force        replace files that exist already (never a link)\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Records that are NULL, empty or of no known format are skipped and counted.\n"
           "The database is never written. Exit status 0 only when every picture was\n"
           "written, 1 otherwise, 2 for a usage error.\n";
}

} // namespace blobview
