/*
 * Turns the command line of the export tool into a TExportCommand and supplies its help text. The
 * parser walks the arguments once, storing options as they come and collecting everything else as
 * names; the names become database and folder only after the loop, since a --server value changes
 * how many are expected. The first problem found ends the parse with Action::Error and a message.
 * Nothing is opened or checked on disk here, so a returned Export means only that the arguments
 * fit together.
 */
#include "tools/export/ExportCommand.h"

#include "core/CommandOption.h"

#include <cstddef>
#include <optional>

namespace blobview {

TExportCommand parseExportCommand(const std::vector<std::string>& arguments) {
    // The action starts as Error and becomes Export only on the last line, so no early way out can
    // pass for a runnable command.
    TExportCommand command;
    // Returns a copy of the command as filled so far: on Error only the action and the message are
    // meant to be read.
    auto error = [&](std::string text) {
        command.action = TExportCommand::Action::Error;
        command.error = std::move(text);
        return command;
    };
    std::vector<std::string> names;
    bool optionsEnded = false;
    // Needed because the default, as-stored, can also be asked for by name: without the flag
    // "--format as-stored --png" would look like a single choice.
    bool formatGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument counts as a name, and the test for it must precede arg[0]. After "--"
        // a folder called "-x" can be given.
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            names.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so later arguments are not looked at, but a mistake before --help
            // is still reported instead.
            command.action = TExportCommand::Action::Help;
            return command;
        } else if (arg == "--version") {
            command.action = TExportCommand::Action::Version;
            return command;
        } else if (arg == "--jpeg" || arg == "--png" || arg == "--format" ||
                   arg.starts_with("--format=")) {
            // Three spellings end in one value: "--png" loses its dashes and gives "png",
            // "--format png" takes the next argument and steps i past it, "--format=png" is cut
            // after 9 characters. A missing value becomes "", which matches no format and gets the
            // error below.
            std::string value = arg.substr(2);
            if (arg == "--format")
                value = i + 1 < arguments.size() ? arguments[++i] : "";
            else if (arg.starts_with("--format="))
                value = arg.substr(9);
            const auto format = value == "as-stored" ? TExportCommand::Format::AsStored
                                : value == "jpeg"    ? TExportCommand::Format::Jpeg
                                : value == "png"     ? TExportCommand::Format::Png
                                                     : std::optional<TExportCommand::Format>();
            if (!format)
                return error("option --format takes as-stored, jpeg or png, not \"" + value + "\"");
            // Repeating the same format is accepted, as in "--jpeg --format=jpeg"; only a
            // differing one is refused.
            if (formatGiven && *format != command.format)
                return error("more than one output format given");
            formatGiven = true;
            command.format = *format;
        } else if (arg == "--server" || arg.starts_with("--server=")) {
            // The separate form takes the next argument whatever it looks like, even one starting
            // with a dash.
            std::string value = arg == "--server"
                                    ? (i + 1 < arguments.size() ? arguments[++i] : std::string())
                                    : arg.substr(9);
            if (value.empty())
                return error("option --server needs a connection string");
            if (command.server)
                return error("option --server given twice");
            command.server = std::move(value);
        } else if (arg == "--force") {
            command.force = true;
        } else if (arg == "--parents") {
            command.parents = true;
        } else if (arg == "--name" || arg.starts_with("--name=")) {
            std::string value;
            // Longer than "--name" means the "=" form, so "--name=" yields an empty value and is
            // refused rather than taking the next argument.
            if (arg.size() > 6)
                value = arg.substr(7);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            if (value.empty())
                return error("option --name needs a column or a pattern");
            if (command.name)
                return error("option --name given twice");
            command.name = std::move(value);
        } else if (std::string text = readNameOption(arguments, i, command.table, command.column);
                   !text.empty()) {
            // Any text from readNameOption ends the parse as the error; an empty one lets the loop
            // go on.
            return error(std::move(text));
        }
    }
    if (command.server) {
        // The server stands in the database's place.
        if (names.size() != 1)
            return error("--server takes a folder and no database");
        // Puts the connection string where the database would stand, so the count check and
        // assignments below serve both forms. command.server stays set, because exportPictures
        // uses it to choose the server path.
        names.insert(names.begin(), *command.server);
    }
    if (names.size() != 2)
        return error("a database and a folder are needed");
    command.database = names[0];
    command.folder = names[1];
    command.action = TExportCommand::Action::Export;
    return command;
}

std::string exportUsage(const std::string& program) {
    // The defaults named in this text are set elsewhere: as-stored in TExportCommand, tblImageData
    // and ImageData where PictureExporter opens its source. A change there has to be repeated
    // here.
    return "Usage: " + program +
           " [--table NAME] [--column NAME] [--name NAME] [--jpeg | --png]\n"
           "       [--format as-stored|jpeg|png] [--force] [--parents] DATABASE FOLDER\n"
           "       (DATABASE may be a server's postgresql:// URI; or --server CONNINFO FOLDER\n"
           "       for a libpq connection string)\n"
           "Writes the picture of every record of an SQLite database into FOLDER as N.EXT\n"
           "(N = record number, EXT = the format's usual extension), the bytes as stored.\n"
           "\n"
           "  --table NAME   the table or view to read instead of tblImageData\n"
           "  --column NAME  the picture column instead of ImageData (with --table and\n"
           "                 without it: the column blobview --table would show)\n"
           "  --jpeg         write every picture as N.jpg, as blobview's double-click does\n"
           "  --png          write every picture as N.png, losslessly, transparency kept\n"
           "  --format F     as-stored (the default), jpeg (--jpeg) or png (--png)\n"
           "  --name NAME    name each file after the column NAME (a path keeps its folders,\n"
           "                 made inside FOLDER), or after a pattern of columns in braces:\n"
           "                 '{zoom_level}/{tile_column}/{tile_row}.{ext}'; {n} is the\n"
           "                 record number, {ext} the picture's extension\n"
           "  --force        replace files that exist already (never a link)\n"
           "  --parents      make FOLDER, and its parents, when it is missing\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Records that are NULL, empty or of no known format are skipped and counted.\n"
           "A name that is empty, absolute, leads out of FOLDER or was given to an earlier\n"
           "record is refused for that record.\n"
           "The database is never written. Exit status 0 only when every picture was\n"
           "written, 1 otherwise, 2 for a usage error or a FOLDER that cannot be written.\n";
}

} // namespace blobview
