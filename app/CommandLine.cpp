/*
 * Turns the program's arguments into a TCommandLine and that into property overrides for the
 * window definition, and builds the help text. Parsing is one pass from left to right that ends at
 * the first error, help or version request, so earlier arguments win over later ones. Problems
 * come back in the result's action and error instead of being thrown. settingOverrides works on a
 * finished result that is no error; it opens no database, so a column found by looking into one
 * has to be passed in.
 */
#include "app/CommandLine.h"

#include "store/DatabasePath.h"
#include "store/PgConnectionString.h"
#include "store/QueryAnalysis.h"

#include <charconv>
#include <cstddef>

namespace blobview {

namespace {

// Takes the result by value, so what was parsed before the error stays in the returned copy; only
// the action and the error text are replaced.
TCommandLine usageError(TCommandLine result, std::string error) {
    result.action = TCommandLine::Action::Error;
    result.error = std::move(error);
    return result;
}

// A whole number of MiB from 1 to 1048576 (1 TiB); none for anything else.
std::optional<std::size_t> mebibytes(const std::string& text) {
    // from_chars skips no spaces and takes no sign for an unsigned type, and the test of end
    // refuses trailing text: "64" gives 64, while "64M", "+64", "" and "0" give none. A number too
    // large for size_t is reported through ec.
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > (1u << 20))
        return std::nullopt;
    // Still in MiB; whoever uses it as a byte count has to multiply by 1048576.
    return value;
}

} // namespace

// Order matters for the outcome: "--help --fit --actual" returns Help before the conflict is seen,
// "--fit --actual --help" returns the error.
TCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine result;
    bool optionsEnded = false;
    bool list = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Only the first "--" ends the options. A second one fails this test and is taken as a
        // positional argument like any other.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            result.action = TCommandLine::Action::Help;
            return result;
        } else if (!optionsEnded && arg == "--version") {
            result.action = TCommandLine::Action::Version;
            return result;
        } else if (!optionsEnded && arg == "--list") {
            // Only noted here. Whether it goes with --table or --column is known after the loop,
            // since these may follow it.
            list = true;
        } else if (!optionsEnded && arg == "--no-settings") {
            result.settings = false;
        } else if (!optionsEnded && arg == "--animate") {
            result.animate = true;
        } else if (!optionsEnded && arg == "--sheet") {
            result.sheet = true;
        } else if (!optionsEnded && arg == "--no-orientation") {
            result.orientation = false;
        } else if (!optionsEnded && (arg == "--fit" || arg == "--actual")) {
            // Any second view option is refused, also the same one twice.
            if (result.viewMode)
                return usageError(result, "give only one of --fit and --actual");
            result.viewMode = arg == "--fit" ? "Fit" : "ActualSize";
        } else if (!optionsEnded &&
                   (arg == "--picture-memory" || arg.starts_with("--picture-memory="))) {
            // The separate form takes the next argument whatever it looks like, even one starting
            // with "-", and moves i past it. At the end of the list the value is empty, which
            // mebibytes refuses. The 17 is the length of "--picture-memory=". This branch has to
            // stand before the general "-" branch below.
            const std::string value =
                arg == "--picture-memory"
                    ? (i + 1 < arguments.size() ? arguments[++i] : std::string())
                    : arg.substr(17);
            result.pictureMemory = mebibytes(value);
            if (!result.pictureMemory)
                return usageError(result, "option --picture-memory needs a number of MiB from 1 "
                                          "to 1048576");
        } else if (!optionsEnded && (arg == "--server" || arg.starts_with("--server="))) {
            // Same two forms as above; 9 is the length of "--server=". The value is not tested
            // with isServerUri, so a "host=... dbname=..." string is accepted here, which as a
            // positional argument would be taken for a file name.
            std::string value = arg == "--server"
                                    ? (i + 1 < arguments.size() ? arguments[++i] : std::string())
                                    : arg.substr(9);
            if (value.empty())
                return usageError(result, "option --server needs a connection string");
            // Together with the check on positional arguments this keeps at most one of server and
            // database set, which settingOverrides relies on.
            if (result.server || result.database)
                return usageError(result, "only one database can be given");
            result.server = std::move(value);
        } else if (!optionsEnded && !arg.empty() && arg[0] == '-') {
            // Everything else that starts with "-" comes here, a lone "-" included, and a
            // non-empty return is the error text. The index and both name fields are handed over
            // together, as the value may be the following argument.
            if (std::string error = readNameOption(arguments, i, result.table, result.column);
                !error.empty())
                return usageError(result, std::move(error));
        } else if (result.database || result.server) {
            return usageError(result, "only one database file can be given");
        } else if (isServerUri(arg)) {
            // The URI test also applies after "--", so that marker does not turn a server's URI
            // into a file name.
            result.server = arg;
        } else {
            result.database = arg;
        }
    }
    // Checked last so that "--list --table x" and "--table x --list" fail alike. View options such
    // as --fit are accepted beside --list.
    if (list) {
        if (result.table || result.column)
            return usageError(result, "--list takes no --table or --column");
        result.action = TCommandLine::Action::List;
    }
    return result;
}

// Each entry pairs "Component.Property" with a typed value, and an option that was not given adds
// none, leaving the definition's own value in force. The settings, sheet and pictureMemory fields
// produce no entry; the caller has to read them from the command line itself.
TSettingOverrides settingOverrides(const TCommandLine& commandLine,
                                   const std::optional<std::string>& pictureColumn) {
    TSettingOverrides overrides;
    auto text = [](std::string s) {
        TValue value;
        value.type = TValue::Type::String;
        value.text = std::move(s);
        return value;
    };
    if (commandLine.database)
        overrides.emplace_back("SQLite3Connection1.DatabaseName",
                               text(literalDatabaseName(*commandLine.database)));
    if (commandLine.server) {
        // The connection string goes to libpq as written; the table's name is quoted there.
        overrides.emplace_back("SQLite3Connection1.DatabaseName", text(*commandLine.server));
        if (commandLine.table)
            overrides.emplace_back("SQLQImageTable.TableName", text(*commandLine.table));
    } else if (commandLine.table) {
        // The query is a list of lines, so the statement goes into items and not into text. The
        // name becomes part of the SQL and must be quoted here: unquoted, a table named "my
        // pictures" would read as table my with the alias pictures.
        TValue sql;
        sql.type = TValue::Type::StringList;
        sql.items = {"Select * from " + sqlIdentifier(*commandLine.table, true)};
        overrides.emplace_back("SQLQImageTable.SQL", std::move(sql));
    }
    // Binds to whichever optional applies without copying it; the condition then tests whether it
    // holds a value. An explicit --column wins over the column found by looking.
    if (const auto& column = commandLine.column ? commandLine.column : pictureColumn)
        overrides.emplace_back("DBImage1.DataField", text(*column));
    // An identifier, not a string: the mode is written as the bare name Fit or ActualSize, exactly
    // as parseCommandLine stored it.
    if (commandLine.viewMode) {
        TValue mode;
        mode.type = TValue::Type::Ident;
        mode.text = *commandLine.viewMode;
        overrides.emplace_back("DBImage1.ViewMode", std::move(mode));
    }
    // Booleans travel as the identifiers True and False. Only a departure from the default is
    // written, here and for the orientation below.
    if (commandLine.animate) {
        TValue yes;
        yes.type = TValue::Type::Ident;
        yes.text = "True";
        overrides.emplace_back("DBImage1.Animate", std::move(yes));
    }
    if (!commandLine.orientation) {
        TValue no;
        no.type = TValue::Type::Ident;
        no.text = "False";
        overrides.emplace_back("DBImage1.ApplyOrientation", std::move(no));
    }
    return overrides;
}

// The program name appears three times: in both usage lines and in the example. Limits and
// defaults quoted in the text are plain words, not derived from code: the 128 MiB, for instance,
// is not set by the parser, which leaves pictureMemory empty. A changed option has to be changed
// here too.
std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [--table NAME] [--column NAME] [--fit | --actual] [--no-orientation]\n"
           "                [--animate] [--no-settings] [--sheet] [--picture-memory MIB]\n"
           "                [DATABASE]\n" +
           "       " + program +
           " --list [DATABASE]\n"
           "Shows the pictures stored in an SQLite database, record by record: by default\n"
           "the column ImageData of the table tblImageData.\n"
           "\n"
           "  DATABASE       the database to open, as named (default: the temporary\n"
           "                 folder's 16059.mjf, e.g. /tmp/16059.mjf); after \"--\" it may\n"
           "                 start with \"-\"; or a database server's URI,\n"
           "                 postgresql://user@host:5432/dbname (or postgres://...)\n"
           "  --server CONNINFO  the database server of a libpq connection string\n"
           "                 (\"host=... dbname=...\"); the password comes from ~/.pgpass,\n"
           "                 PGPASSFILE or PGPASSWORD, or a dialog when the server asks\n"
           "  --table NAME   show the table or view NAME instead of tblImageData\n"
           "  --column NAME  show the pictures of column NAME (letter case ignored); with\n"
           "                 --table and without it: ImageData if the table has it, else\n"
           "                 the first BLOB or TEXT column holding a blob in its first\n"
           "                 row, else the first BLOB, else the first TEXT column\n"
           "  --fit          show each picture whole, at its own aspect ratio, in a view\n"
           "                 that follows the window's size (key 0; the menu of the view)\n"
           "  --actual       show each picture at actual size (key 1); +, - and Ctrl with\n"
           "                 the wheel zoom\n"
           "  --no-settings  neither read nor write the settings file (the view mode and\n"
           "                 title chosen last, in $XDG_CONFIG_HOME/blobview/blobview.conf)\n"
           "  --no-orientation  show the pixels as stored, without turning a picture as\n"
           "                 its orientation tag says\n"
           "  --animate      play animated GIF, WebP and PNG pictures as they are shown\n"
           "                 (\"Play animation\" in the menu of the view)\n"
           "  --sheet        open on the contact sheet: every picture of the table as a\n"
           "                 thumbnail in the picture's place (key G; the menu of the view)\n"
           "  --picture-memory MIB  keep at most MIB MiB of pictures in memory: bytes read\n"
           "                 again, pictures decoded ahead, thumbnails (default 128; the\n"
           "                 picture shown always stays)\n"
           "  --list         list every table and view with the columns that hold\n"
           "                 pictures, and the command that shows each; needs no display\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Example: " +
           program +
           " --table tiles --column tile_data map.mbtiles\n"
           "\n"
           "The database file is never written: edits stay in memory until the window closes.\n"
           "Double-clicking the picture writes it as N.jpg (N = record number) into the\n"
           "current folder.\n";
}

} // namespace blobview
