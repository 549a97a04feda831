#include "app/CommandLine.h"

namespace blobview {

TCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine result;
    bool optionsEnded = false;
    for (const std::string& arg : arguments) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            result.action = TCommandLine::Action::Help;
            return result;
        } else if (!optionsEnded && arg == "--version") {
            result.action = TCommandLine::Action::Version;
            return result;
        } else if (!optionsEnded && !arg.empty() && arg[0] == '-') {
            result.action = TCommandLine::Action::Error;
            result.error = "unknown option " + arg;
            return result;
        } else if (result.database) {
            result.action = TCommandLine::Action::Error;
            result.error = "only one database file can be given";
            return result;
        } else {
            result.database = arg;
        }
    }
    return result;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [DATABASE]\n"
           "Shows the pictures stored in the table tblImageData of an SQLite database.\n"
           "\n"
           "  DATABASE    the image database to open, as named (default: the temporary\n"
           "              folder's 16059.mjf, e.g. /tmp/16059.mjf); after \"--\" it may\n"
           "              start with \"-\"\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "The database file is never written: edits stay in memory until the window closes.\n"
           "Double-clicking the picture writes it as N.jpg (N = record number) into the\n"
           "current folder.\n";
}

} // namespace blobview
