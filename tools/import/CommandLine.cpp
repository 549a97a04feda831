/*
 * Turns the arguments of an import run into a TImportCommand and builds its help text. Parsing
 * makes one pass that sorts arguments into options and operands, then checks the operands against
 * the chosen mode. Nothing is thrown or printed for a usage error: the result carries the message,
 * and the caller acts on its action. The help text takes its format lists from pictureFormats(),
 * so they follow that table.
 */
#include "tools/import/CommandLine.h"

#include "picture/PictureFormat.h"

namespace blobview {

namespace {

/// "1 PNG, 2 XPM, ..." for every row of the format table, or only those content detection
/// finds, wrapped to fit a terminal and indented by two spaces.
std::string formatList(bool numbered, bool detectedOnly) {
    std::string text = "  ";
    // Index in text where the current line begins, its two-space indent included, so text.size() -
    // lineStart is the line's width so far.
    std::size_t lineStart = 0;
    bool first = true;
    for (const TPictureFormat& format : pictureFormats()) {
        if (detectedOnly && !format.signature)
            continue;
        std::string item =
            numbered ? std::to_string(format.order) + " " + format.name : std::string(format.name);
        if (!first) {
            text += ",";
            // The 2 stands for the space before the item and the comma that may follow it. With 70
            // characters on the line, comma included, an item of 6 gives 78 and stays; one of 7
            // gives 79 and moves to the next line.
            if (text.size() - lineStart + item.size() + 2 > 78) {
                text += "\n  ";
                // Steps back over the indent just added, so that it counts towards the new line's
                // width.
                lineStart = text.size() - 2;
            } else {
                text += " ";
            }
        }
        text += item;
        first = false;
    }
    return text + "\n";
}

} // namespace

TImportCommand parseImportCommand(const std::vector<std::string>& arguments) {
    // The action starts as Error, so a return that sets just the error text already reports a
    // usage error; each successful path has to set its own action.
    TImportCommand command;
    bool sample = false;
    bool optionsEnded = false;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) {
        // An empty argument counts as an operand. Options may stand between operands: "a.db
        // --header -- -x.png" gives the operands "a.db" and "-x.png" with the header on.
        if (optionsEnded || argument.empty() || argument[0] != '-') { // "-" only after "--"
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Returns at once, so later arguments are not looked at and no database is needed. An
            // unknown option that comes earlier still wins, as it has returned already.
            command.action = TImportCommand::Action::Help;
            return command;
        } else if (argument == "--version") {
            command.action = TImportCommand::Action::Version;
            return command;
        } else if (argument == "--header") {
            command.withHeader = true;
        } else if (argument == "--sample") {
            // Only noted here, because --header or further operands may still follow; the
            // combination is checked after the loop.
            sample = true;
        } else {
            command.error = "unknown option " + argument;
            return command;
        }
    }

    if (operands.empty()) {
        command.error = "no database file given";
        return command;
    }
    command.database = operands.front();
    // Checked before the test for picture files, since this mode is complete with the database as
    // its single operand.
    if (sample) {
        if (command.withHeader)
            command.error = "--sample and --header cannot be combined";
        else if (operands.size() > 1)
            command.error = "--sample takes the database file only";
        else
            command.action = TImportCommand::Action::Sample;
        return command;
    }
    if (operands.size() == 1) {
        command.error = "no picture file given";
        return command;
    }
    // Keeps the order given on the command line, which is the order the rows are promised in.
    command.files.assign(operands.begin() + 1, operands.end());
    command.action = TImportCommand::Action::Import;
    return command;
}

std::string importUsage(const std::string& program) {
    return "Usage: " + program +
           " [--header] DATABASE FILE...\n"
           "       " +
           program +
           " --sample DATABASE\n"
           "\n"
           "Adds picture files to an image database that blobview shows: one row of the table\n"
           "tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB) per\n"
           "file, in the order given. The database file and the table are created when\n"
           "missing; existing rows are kept.\n"
           "\n"
           "Each file's format is recognised from its content, as blobview does; these formats\n"
           "are recognised so:\n" +
           formatList(false, true) + "ImageType holds the number of the picture's format:\n" +
           formatList(true, false) +
           "Every picture is decoded once to check that blobview can show it.\n"
           "\n"
           "All files are added in one transaction. If any file is missing, cannot be read,\n"
           "is of no known format or cannot be decoded, each such file is named on standard\n"
           "error and nothing is added: an existing database is left as it was, and a database\n"
           "file this run created is removed.\n"
           "\n"
           "Options:\n"
           "  --header    store each picture behind an extension header (a 32-bit\n"
           "              little-endian length, then the file's extension in lower case),\n"
           "              which names its format from the file's extension. Windows icons\n"
           "              (.ico), cursors (.cur) and Apple icon images (.icns) can be shown\n"
           "              only this way; files of other formats may be stored so as well.\n"
           "  --sample    write the sample image database: pictures drawn by this program in\n"
           "              every format, plain and behind a header, a NULL, an empty and an\n"
           "              unrecognised picture field, a large 6000 x 4000 JPEG, a transparent\n"
           "              and a greyscale picture. An existing file is never overwritten.\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n"
           "  --          end of options: later arguments are file names\n"
           "\n"
           "Progress is shown on standard error when many files go to a terminal.\n"
           "\n"
           "Exit status: 0 when every file was added (or the sample written), 1 when nothing\n"
           "was added because of an error, 2 for a usage error.\n";
}

} // namespace blobview
