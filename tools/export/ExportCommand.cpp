#include "tools/export/ExportCommand.h"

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
        } else {
            const std::size_t equals = arg.find('=');
            const std::string option = arg.substr(0, equals);
            std::optional<std::string>* target = option == "--table"    ? &command.table
                                                 : option == "--column" ? &command.column
                                                                        : nullptr;
            if (!target)
                return error("unknown option " + option);
            std::string value;
            if (equals != std::string::npos)
                value = arg.substr(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            if (value.empty())
                return error("option " + option + " needs a name");
            if (*target)
                return error("option " + option + " given twice");
            *target = value;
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
