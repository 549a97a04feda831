// The pictures of any table, view and column: --table, --column and the column --table alone
// picks, through the same start-up as the program's; --list and the hint after a start-up
// error on databases of other layouts.

#include "app/Application.h"
#include "app/Classes.h"
#include "app/CommandLine.h"
#include "app/DatabaseSurvey.h"
#include "app/MainWindow.h"
#include "core/Errors.h"
#include "store/SQLQuery.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"
#include "view/DBImage.h"

#include <QImage>
#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace blobview;
using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

// Encodes a generated pattern of the given size, so a test can tell by its dimensions which stored
// picture it was shown.
Bytes pngOf(int w, int h) {
    return fixtures::qtFile(fixtures::patternImage(w, h), "PNG");
}

// Start-up as main() does it, from the arguments after the program name.
struct Startup {
    // Members are built in this order and destroyed in reverse: argc, program and argv must exist
    // before `app` is made from them and must outlive it.
    int argc = 1;
    char program[16] = "blobview";
    char* argv[2] = {program, nullptr};
    TApplication app{argc, argv};

    explicit Startup(const std::vector<std::string>& args) {
        const TCommandLine commandLine = parseCommandLine(args);
        // An EXPECT does not stop the constructor: after a parse failure the set-up still runs,
        // with the parser's message in the test output.
        EXPECT_EQ(commandLine.action, TCommandLine::Action::Run) << commandLine.error;
        app.initialize();
        registerClasses(app.registry());
        std::optional<std::string> column;
        // The table is searched for a picture column only when --table comes without --column; a
        // column named by the user is taken as given. The database is dereferenced here, so
        // arguments with --table alone must also name a database.
        if (commandLine.table && !commandLine.column)
            column = tablePictureColumn(*commandLine.database, *commandLine.table);
        // The overrides are in place before a test calls createForm, which is where the form and
        // its query come to life with these settings.
        app.setOverrides(settingOverrides(commandLine, column));
    }
    // Form1 is global and outlives this object. Without the reset, the check that a failed
    // start-up leaves it null could see the form of the layout before.
    ~Startup() { Form1 = nullptr; }
};

// Layouts pictures are found in; each holds a 30x20 PNG in its first row.
const std::string kPicture = fixtures::sqlBlob(pngOf(30, 20));
// A second valid picture of another size. Where both are stored, showing this one instead of
// kPicture gives 7x5 and fails the 30x20 check.
const std::string kOther = fixtures::sqlBlob(pngOf(7, 5));

// One case of the table-driven test. An empty `field` sends it down the failing branch, where
// `error` is compared; otherwise `records` and `shown` say what the opened form must hold.
struct Layout {
    const char* name;
    std::string sql;
    std::vector<std::string> options; // before the database
    std::string field;                // the field the view shows; empty: the start-up error
    int records;
    std::string error; // the start-up error's message
    bool shown = true; // the first record's picture shows
};

// The cases differ in what can decide the column. In "an ImageData column wins" the thumb column
// comes first and holds a picture too, yet the 30x20 one must show. With a NULL or no row at all,
// the BLOB column must still be found. "BILD DATEN" must match "Bild Daten", and the field then
// reports the table's own spelling.
std::vector<Layout> layouts() {
    return {
        {"picture column among many",
         "CREATE TABLE photos (id INTEGER PRIMARY KEY, title TEXT, taken DATE, photo BLOB, "
         "width INT, height INT, notes TEXT);"
         "INSERT INTO photos VALUES (1, 'Sunset', '2020-01-01', " +
             kPicture +
             ", 30, 20, 'x');"
             "INSERT INTO photos VALUES (2, 'Dusk', NULL, " +
             kOther + ", 7, 5, NULL)",
         {"--table", "photos"},
         "photo",
         2,
         ""},
        {"title before a picture column that is NULL in the first row",
         "CREATE TABLE photos (id INTEGER PRIMARY KEY, title TEXT, photo BLOB);"
         "INSERT INTO photos VALUES (1, 'none yet', NULL)",
         {"--table", "photos"},
         "photo",
         1,
         "",
         false},
        {"view over two tables",
         "CREATE TABLE albums (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE pages (album INT, data BLOB);"
         "INSERT INTO albums VALUES (1, 'one');"
         "INSERT INTO pages VALUES (1, " +
             kPicture +
             ");"
             "CREATE VIEW album_pages AS SELECT albums.name, pages.data FROM albums "
             "JOIN pages ON pages.album = albums.id",
         {"--table", "album_pages"},
         "data",
         1,
         ""},
        {"WITHOUT ROWID table",
         "CREATE TABLE tiles (z INT, x INT, y INT, tile BLOB, PRIMARY KEY (z, x, y)) WITHOUT "
         "ROWID;"
         "INSERT INTO tiles VALUES (0, 0, 0, " +
             kPicture + ")",
         {"--table", "tiles"},
         "tile",
         1,
         ""},
        {"names with spaces, quotes and non-ASCII letters",
         "CREATE TABLE \"B\xc3\xbc"
         "cher's \"\"pics\"\"\" (k INTEGER PRIMARY KEY, \"Bild Daten\" "
         "BLOB, \"other\" BLOB);"
         "INSERT INTO \"B\xc3\xbc"
         "cher's \"\"pics\"\"\" VALUES (1, " +
             kPicture + ", " + kOther + ")",
         {"--table",
          "B\xc3\xbc"
          "cher's \"pics\"",
          "--column", "BILD DATEN"},
         "Bild Daten",
         1,
         ""},
        {"column declared TEXT holding pictures",
         "CREATE TABLE icons (id INTEGER PRIMARY KEY, label VARCHAR(20), png TEXT);"
         "INSERT INTO icons VALUES (1, 'a', " +
             kPicture + ")",
         {"--table", "icons"},
         "png",
         1,
         ""},
        {"an ImageData column wins",
         "CREATE TABLE t (thumb BLOB, imagedata BLOB);"
         "INSERT INTO t VALUES (" +
             kOther + ", " + kPicture + ")",
         {"--table", "t"},
         "imagedata",
         1,
         ""},
        {"--column alone applies to tblImageData",
         "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INT, Picture BLOB);"
         "INSERT INTO tblImageData VALUES (1, 1, " +
             kPicture + ")",
         {"--column", "picture"},
         "Picture",
         1,
         ""},
        {"empty table",
         "CREATE TABLE e (id INTEGER PRIMARY KEY, img BLOB)",
         {"--table", "e"},
         "img",
         0,
         ""},
        {"no column holds pictures",
         "CREATE TABLE n (id INTEGER PRIMARY KEY, body VARCHAR(20));"
         "INSERT INTO n VALUES (1, 'text')",
         {"--table", "n"},
         "",
         0,
         "SQLQImageTable : Field not found : \"ImageData\""},
        {"a column that is not there",
         "CREATE TABLE photos (id INTEGER PRIMARY KEY, photo BLOB)",
         {"--table", "photos", "--column", "picture"},
         "",
         0,
         "SQLQImageTable : Field not found : \"picture\""},
        {"a table that is not there",
         "CREATE TABLE photos (id INTEGER PRIMARY KEY, photo BLOB)",
         {"--table", "nosuch"},
         "",
         0,
         "no such table: nosuch"},
    };
}

} // namespace

TEST(AnyTable, TableAndColumnOptionsShowThePicturesOfOtherLayouts) {
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        fixtures::TempDir dir;
        const auto db = dir / "pictures.db";
        fixtures::execSql(db, layout.sql);
        // The file's bytes are taken after the fixture is written and before the program opens it,
        // so the comparison at the end of the loop covers the whole run.
        const Bytes before = fixtures::readFile(db);
        std::vector<std::string> args = layout.options;
        // The database goes last, after the options, as on a real command line.
        args.push_back(db.string());
        {
            // The scope around this object matters: it ends the application before the file is
            // read again for the comparison.
            Startup s(args);
            if (layout.field.empty()) {
                try {
                    s.app.createForm(Form1);
                    ADD_FAILURE() << "start-up did not fail";
                } catch (const EDatabaseError& e) {
                    // Only EDatabaseError is caught, and its full text must match; an exception of
                    // another type leaves the loop and fails the test.
                    EXPECT_EQ(e.message(), layout.error);
                }
                EXPECT_EQ(Form1, nullptr);
            } else {
                s.app.createForm(Form1);
                // An ASSERT, because the lines below dereference the form; going on with a null
                // one would crash the test program.
                ASSERT_NE(Form1, nullptr);
                TSQLQuery& query = *Form1->SQLQImageTable;
                EXPECT_TRUE(query.active());
                EXPECT_TRUE(query.canModify()) << "a select of one table or view";
                EXPECT_EQ(query.recordCount(), layout.records);
                const TField* field = query.findField(Form1->DBImage1->dataField());
                // findField may give null, which is compared as an empty name, so a missing field
                // is reported as a mismatch instead of being dereferenced.
                EXPECT_EQ(field ? field->fieldName() : "", layout.field);
                if (layout.records > 0 && layout.shown) {
                    ASSERT_NE(Form1->DBImage1->picture(), nullptr);
                    // 30x20 is the size of kPicture, stored in the first row. In the photos table
                    // the second row holds the 7x5 picture, so this also shows that the form
                    // stands on the first record.
                    EXPECT_EQ(Form1->DBImage1->picture()->size(), QSize(30, 20));
                } else {
                    // Reached for the empty table and for the row whose picture is NULL: the field
                    // is found in both, but there is nothing to draw.
                    EXPECT_EQ(Form1->DBImage1->picture(), nullptr);
                }
            }
        }
        EXPECT_EQ(fixtures::readFile(db), before) << "the database was written";
    }
}

// Checks that a table name ends up as one quoted SQL identifier: an inner double quote is doubled,
// and a semicolon stays inside the quotes, so "x; DROP TABLE y" is merely an odd name.
TEST(AnyTable, TheTableNameIsAQuotedIdentifier) {
    struct Case {
        std::string table;
        std::string sql;
    } cases[] = {
        {"photos", "Select * from \"photos\""},
        {"my \"best\" pics", "Select * from \"my \"\"best\"\" pics\""},
        {"x; DROP TABLE y", "Select * from \"x; DROP TABLE y\""},
        {"B\xc3\xbc"
         "cher",
         "Select * from \"B\xc3\xbc"
         "cher\""},
    };
    for (const Case& c : cases) {
        // Only the arguments are turned into settings here; the test opens no database, so x.db
        // need not exist.
        const TSettingOverrides overrides =
            settingOverrides(parseCommandLine({"--table", c.table, "x.db"}), std::nullopt);
        // Must stop the test on failure, since the next lines index the second override, the one
        // carrying the query text.
        ASSERT_EQ(overrides.size(), 2u);
        EXPECT_EQ(overrides[1].first, "SQLQImageTable.SQL");
        EXPECT_EQ(overrides[1].second.items, std::vector<std::string>{c.sql}) << c.table;
    }
}

namespace {

// One database of several layouts: pictures plain and behind a header, NULL, empty and
// unrecognised values, a view, a table without pictures.
std::filesystem::path surveyFixture(const fixtures::TempDir& dir) {
    const auto db = dir / "survey.db";
    const std::string jpeg = fixtures::sqlBlob(fixtures::jpegFile(fixtures::patternImage(8, 8)));
    const std::string icon = fixtures::sqlBlob(
        fixtures::withHeader("ico", fixtures::qtFile(fixtures::patternImage(16, 16), "ICO")));
    // The tile column gets seven rows: PNG, JPEG, icon behind a header, NULL, empty, four
    // unrecognised bytes, PNG. The tests below count on this order and number. The thumb column is
    // NULL throughout, and the view takes z 1 and 2, thus one PNG and one JPEG.
    fixtures::execSql(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                          "INSERT INTO notes VALUES (1, 'hello');"
                          "CREATE TABLE \"my tiles\" (z INT, tile BLOB, thumb BLOB);"
                          "INSERT INTO \"my tiles\" VALUES (1, " +
                              kPicture +
                              ", NULL);"
                              "INSERT INTO \"my tiles\" VALUES (2, " +
                              jpeg +
                              ", NULL);"
                              "INSERT INTO \"my tiles\" VALUES (3, " +
                              icon +
                              ", NULL);"
                              "INSERT INTO \"my tiles\" VALUES (4, NULL, NULL);"
                              "INSERT INTO \"my tiles\" VALUES (5, X'', NULL);"
                              "INSERT INTO \"my tiles\" VALUES (6, X'00010203', NULL);"
                              "INSERT INTO \"my tiles\" VALUES (7, " +
                              kOther +
                              ", NULL);"
                              "CREATE VIEW small AS SELECT tile AS pic FROM \"my tiles\" "
                              "WHERE z < 3");
    return db;
}

} // namespace

TEST(AnyTable, ListNamesEveryTableAndWhatItsPictureColumnsHold) {
    fixtures::TempDir dir;
    const auto db = surveyFixture(dir);
    const Bytes before = fixtures::readFile(db);
    // The limit of 2000 is far above the seven rows, so every value is counted and the report has
    // no note about a sample.
    const TDatabaseSurvey survey = surveyDatabase(db.string(), 2000);
    // The counts add up to the rows: 2 + 1 + 1 + 1 + 1 + 1 = 7. A picture format that does not
    // occur is left out, as the icon is for the view, while NULL, empty and unrecognised are
    // printed even at 0. The thumb column, all NULL, is not listed.
    EXPECT_EQ(surveyReport(survey, "survey.db", "survey.db"),
              "survey.db: 3 tables and views\n"
              "table notes\n"
              "  no column holds pictures\n"
              "table my tiles\n"
              "  column tile (BLOB): 7 rows\n"
              "    2 PNG, 1 Windows icon, 1 JPEG, 1 NULL, 1 empty, 1 unrecognised\n"
              "    blobview --table 'my tiles' survey.db\n"
              "view small\n"
              "  column pic (BLOB): 2 rows\n"
              "    1 PNG, 1 JPEG, 0 NULL, 0 empty, 0 unrecognised\n"
              "    blobview --table small survey.db\n");
    EXPECT_EQ(fixtures::readFile(db), before) << "the database was written";
    // A rollback journal beside the file would mean that the survey had begun to write.
    EXPECT_FALSE(std::filesystem::exists(dir / "survey.db-journal"));
}

TEST(AnyTable, ListSaysWhenItLookedAtASample) {
    fixtures::TempDir dir;
    const auto db = surveyFixture(dir);
    const TDatabaseSurvey survey = surveyDatabase(db.string(), 3);
    // Two columns are expected, the table's tile and the view's pic; thumb holds no picture.
    ASSERT_EQ(survey.columns.size(), 2u);
    // The limit cuts the values looked at, not the row count: 3 of 7. The first three rows are a
    // PNG, a JPEG and an icon, hence one of each in the text below and no NULL yet.
    EXPECT_EQ(survey.columns[0].sampled, 3u);
    EXPECT_EQ(survey.columns[0].rows, 7);
    // Without a database name the command ends after the table. The text is searched for rather
    // than compared whole, because the other entries surround it.
    EXPECT_NE(surveyReport(survey, "s.db", std::nullopt)
                  .find("  column tile (BLOB): 7 rows, the first 3 looked at\n"
                        "    1 PNG, 1 Windows icon, 1 JPEG, 0 NULL, 0 empty, 0 unrecognised\n"
                        "    blobview --table 'my tiles'\n"),
              std::string::npos);
}

// Options that match the defaults are left out, whatever their letter case. A database starting
// with a dash needs "--" before it, or it would be read as an option. Control characters need the
// $'...' form, and an empty name still has to appear as ''.
TEST(AnyTable, CommandsQuoteNamesForTheShell) {
    struct Case {
        std::string table, column;
        bool defaultColumn;
        std::optional<std::string> database;
        std::string command;
    } cases[] = {
        {"tblImageData", "ImageData", false, "p.db", "blobview p.db"},
        {"TBLIMAGEDATA", "imagedata", false, std::nullopt, "blobview"},
        {"tblImageData", "Picture", false, "p.db", "blobview --column Picture p.db"},
        {"tiles", "tile_data", true, "map.mbtiles", "blobview --table tiles map.mbtiles"},
        {"tiles", "thumb", false, "a b.db", "blobview --table tiles --column thumb 'a b.db'"},
        {"it's", "x y", false, "-odd.db", "blobview --table 'it'\\''s' --column 'x y' -- -odd.db"},
        // zsh takes a word that starts with "=" for a command's path
        {"=ls", "=cat", false, "=x.db", "blobview --table '=ls' --column '=cat' '=x.db'"},
        {"new\nline", "it's\t", false, "-\x1b.db",
         "blobview --table $'new\\nline' --column $'it\\'s\\t' -- $'-\\033.db'"},
        {"", "", false, "", "blobview --table '' --column '' ''"},
    };
    for (const Case& c : cases) {
        TColumnSurvey survey;
        survey.table = c.table;
        survey.column.name = c.column;
        // With this set the command leaves out --column, since --table alone picks that column;
        // tiles with tile_data is such a case.
        survey.defaultColumn = c.defaultColumn;
        EXPECT_EQ(viewerCommand(survey, c.database), c.command);
    }
}

namespace {

/// Names a listing must keep on one line, and how it prints them.
const struct OddName {
    const char* what;
    // The expected form is a double-quoted string with C escapes when a name holds control
    // characters or invalid UTF-8, or starts with a double quote. Bytes without a short escape
    // take three octal digits, so DEL becomes \177 and a digit after it cannot be misread. Quotes
    // further inside leave a name as it is.
    std::string name, printed;
} kOddNames[] = {
    {"newline", "new\nline", R"("new\nline")"},
    {"carriage return", "carriage\rreturn", R"("carriage\rreturn")"},
    {"tab", "tab\there", R"("tab\there")"},
    {"escape sequences", "\x1b[31mred\x1b[0m\x1b]0;title\x07",
     R"("\033[31mred\033[0m\033]0;title\a")"},
    {"DEL", "del\x7f", R"("del\177")"},
    {"C1 control (CSI)",
     "c1\xc2\x9b"
     "2J",
     R"("c1\302\2332J")"},
    {"backslash beside a newline", "a\\b\n", R"("a\\b\n")"},
    {"leading double quote", "\"quoted\"", R"("\"quoted\"")"},
    {"inner quotes", "it's \"fine\"", "it's \"fine\""},
    {"UTF-8 letters",
     "B\xc3\xbc"
     "cher \xe5\x86\x99\xe7\x9c\x9f",
     "B\xc3\xbc"
     "cher \xe5\x86\x99\xe7\x9c\x9f"},
    {"invalid UTF-8", "bad\xff\xfe\xc3", R"("bad\377\376\303")"},
    {"overlong UTF-8", "slash\xc0\xaf", R"("slash\300\257")"},
};

// Quotes a name as an SQL identifier by doubling each double quote, so that the name "quoted",
// with its quotes, becomes """quoted""".
std::string sqlName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Splits at line feeds and drops them: "a\nb\n" gives a and b.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // After the last line feed `start` must equal the text's size; a remainder would not be
    // returned, so it is reported here.
    EXPECT_EQ(start, text.size()) << "the last line has no line feed";
    return lines;
}

/// The words bash makes of `command`, its first word (the program) left out.
std::vector<std::string> bashWords(const std::string& command) {
    QProcess bash;
    // Defines a shell function named blobview that prints each argument followed by a NUL, then
    // evaluates the command, which thereby calls the function and not the program. The command is
    // passed as $1, so its quoting is interpreted by eval alone. NUL is the separator because an
    // argument can hold a line feed but no NUL.
    bash.start("bash", {"-c", "blobview() { printf '%s\\0' \"$@\"; }; eval \"$1\"", "bash",
                        QString::fromLocal8Bit(QByteArray::fromStdString(command))});
    EXPECT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    const std::string out = bash.readAllStandardOutput().toStdString();
    std::vector<std::string> words;
    // Searches for the NUL as a character; a string literal "\0" would be an empty string and
    // match at once.
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
         start = end + 1)
        words.push_back(out.substr(start, end - start));
    return words;
}

} // namespace

// Each entry of the listing stays on its line whatever its name holds; the command beside it
// gives the shell exactly that name back.
TEST(AnyTable, ListPrintsEveryNameOnItsLine) {
    fixtures::TempDir dir;
    const auto db = dir / "odd.db";
    std::string sql;
    // Each odd name serves as a table and as its second column. The first column, pic, is the one
    // --table picks by itself, so both command forms, with and without --column, are exercised for
    // every name.
    for (const OddName& n : kOddNames)
        sql += "CREATE TABLE " + sqlName(n.name) + " (pic BLOB, " + sqlName(n.name) +
               " BLOB);INSERT INTO " + sqlName(n.name) + " VALUES (" + kPicture + ", " + kOther +
               ");";
    fixtures::execSql(db, sql);
    // The file opened is odd.db; the name with the line feed is only the one to print, in the
    // heading and in the commands.
    const std::string report =
        surveyReport(surveyDatabase(db.string(), 100), "odd\n.db", "odd\n.db");
    const std::vector<std::string> lines = splitLines(report);
    // One heading and seven lines for each table: its name, then for each of two columns the
    // description, the counts and the command. With 12 names that makes 85. The indexes used below
    // rely on this layout.
    ASSERT_EQ(lines.size(), 1 + 7 * std::size(kOddNames)) << report;
    EXPECT_EQ(lines[0], R"("odd\n.db": 12 tables and views)");
    for (const std::string& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            // U+0080 to U+009F are control characters too and are encoded in UTF-8 as 0xC2
            // followed by 0x80 to 0x9F, hence the look at the next byte. Other multi-byte letters
            // pass.
            EXPECT_TRUE(c >= 0x20 && c != 0x7f &&
                        !(c == 0xc2 && i + 1 < line.size() &&
                          static_cast<unsigned char>(line[i + 1]) < 0xa0))
                << "a control character in: " << line;
        }
    for (const OddName& n : kOddNames) {
        SCOPED_TRACE(n.what);
        const auto at = std::find(lines.begin(), lines.end(), "table " + n.printed);
        ASSERT_NE(at, lines.end()) << report;
        ASSERT_LT(at + 7, lines.end() + 1);
        EXPECT_EQ(at[1], "  column pic (BLOB): 1 row");
        EXPECT_EQ(at[4], "  column " + n.printed + " (BLOB): 1 row");
        // rfind from position 0 can match only at the very start, so this tests for the prefix.
        ASSERT_EQ(at[3].rfind("    blobview ", 0), 0u) << at[3];
        ASSERT_EQ(at[6].rfind("    blobview ", 0), 0u) << at[6];
        // The words are compared with the raw name, not the printed one: even the bytes that are
        // not valid UTF-8 must come back from the shell unchanged.
        EXPECT_EQ(bashWords(at[3]), (std::vector<std::string>{"--table", n.name, "odd\n.db"}));
        EXPECT_EQ(bashWords(at[6]),
                  (std::vector<std::string>{"--table", n.name, "--column", n.name, "odd\n.db"}));
    }
    // The hint after a start-up error is one line too.
    const std::string hint =
        missingTableHint(surveyDatabase(db.string(), 100), "odd\n.db", "odd\n.db");
    EXPECT_EQ(hint.find_first_of("\n\r\x1b\x7f"), std::string::npos) << hint;
    // A raw string, so the \n shown are the two characters backslash and n, as the hint must print
    // them. The table made first is the first one named.
    EXPECT_NE(
        hint.find(
            R"(pictures are in "new\nline".pic (blobview --table $'new\nline' $'odd\n.db'), )"),
        std::string::npos)
        << hint;
}

TEST(AnyTable, TheHintAfterAStartUpErrorNamesThePictureColumns) {
    fixtures::TempDir dir;
    const auto db = surveyFixture(dir);
    // The hint joins all columns with pictures in one line, each with its command; notes, which
    // has none, is not mentioned.
    EXPECT_EQ(missingTableHint(surveyDatabase(db.string(), 200), "s.db", "s.db"),
              "blobview: s.db has no table tblImageData; pictures are in my tiles.tile "
              "(blobview --table 'my tiles' s.db), small.pic (blobview --table small s.db)");
    const auto empty = dir / "empty.db";
    fixtures::execSql(empty, "CREATE TABLE notes (body TEXT)");
    // Without a picture column there is nothing to point to, so the hint is empty even though
    // tblImageData is missing here too.
    EXPECT_EQ(missingTableHint(surveyDatabase(empty.string(), 200), "e.db", "e.db"), "");
}

TEST(AnyTable, ListOfAFileThatIsNoDatabaseOrMissing) {
    fixtures::TempDir dir;
    // The file needs some content: SQLite takes a file of zero bytes for an empty database and
    // would report no error.
    fixtures::writeFile(dir / "text.db", Bytes(2048, 'x'));
    struct Case {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {dir / "text.db", "file is not a database"},
        {dir / "missing.db", "unable to open database file"},
        {dir / "no" / "folder.db", "unable to open database file"},
    };
    for (const Case& c : cases) {
        try {
            surveyDatabase(c.path.string(), 10);
            ADD_FAILURE() << c.path;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // SQLite creates a missing file when opened with its default flags, so the error message alone
    // would not prove that nothing was made.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db")) << "--list made the file";
}

TEST(AnyTable, ListLeavesAWalDatabaseAsItFoundIt) {
    fixtures::TempDir dir;
    const auto db = dir / "wal.db";
    fixtures::execSql(db,
                      "PRAGMA journal_mode=WAL; CREATE TABLE t (k INTEGER PRIMARY KEY, p BLOB)");
    // A writer leaves rows in the -wal file alone: no checkpoint, not even at its close.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // Normally the last connection to close copies the -wal file into the database and deletes it,
    // which would leave this test nothing to look at.
    ASSERT_EQ(sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    // Turning off automatic checkpoints keeps the inserted rows out of the main file while the
    // writer is open.
    const std::string sql = "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (1, " + kPicture +
                            "), (2, " + kOther + ");";
    ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
    const fs::path wal = dir / "wal.db-wal";
    // Guards the fixture itself: if the rows had reached the main file, the checks below would
    // pass without reading any -wal file.
    ASSERT_TRUE(fs::exists(wal) && fs::file_size(wal) > 0) << "the fixture has no -wal file";
    const Bytes mainBefore = fixtures::readFile(db), walBefore = fixtures::readFile(wal);

    const TDatabaseSurvey survey = surveyDatabase(db.string(), 100);
    ASSERT_EQ(survey.columns.size(), 1u);
    // Both rows exist only in the -wal file, so a survey that read the main file alone would count
    // 0.
    EXPECT_EQ(survey.columns[0].pictures, 2u) << "the rows in the -wal file are read";
    EXPECT_EQ(fixtures::readFile(db), mainBefore);
    EXPECT_EQ(fixtures::readFile(wal), walBefore);
}

// Pictures from Debian's HEIF, AVIF and JPEG XL encoders, SVG documents and pictures stored as
// data URIs are counted under their own formats' names.
TEST(AnyTable, ListCountsHeifAvifJpegXlAndSvgByName) {
    const std::string_view kSvg = "<?xml version=\"1.0\"?>\n<svg "
                                  "xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
    fixtures::TempDir dir;
    // Runs an encoder inside the temporary directory, which is why the file names below are
    // relative.
    const auto run = [&](const char* program, const QStringList& arguments) {
        return fixtures::runProgram(program, arguments, dir.path());
    };
    fixtures::writeFile(dir / "drawn.png", fixtures::qtFile(fixtures::patternImage(24, 16), "png"));
    // The conditions stop at the first encoder that fails, and the test is then skipped, since
    // these tools need not be installed.
    if (!run("heif-enc", {"drawn.png", "-o", "a.heic"}) ||
        !run("avifenc", {"drawn.png", "a.avif"}) || !run("cjxl", {"drawn.png", "a.jxl"}))
        GTEST_SKIP() << "heif-enc, avifenc or cjxl is missing";
    const auto db = dir / "new.db";
    std::string sql = "CREATE TABLE pics (id INTEGER PRIMARY KEY, data BLOB);";
    fixtures::writeFile(dir / "a.svg", fixtures::Bytes(kSvg.begin(), kSvg.end()));
    // a.heic is listed twice on purpose: HEIF gets a count of 2, which cannot be confused with the
    // other formats' 1.
    for (const char* name : {"a.heic", "a.avif", "a.jxl", "a.heic", "a.svg"})
        sql += "INSERT INTO pics (data) VALUES (" +
               fixtures::sqlBlob(fixtures::readFile(dir / name)) + ");";
    // A web application's picture: a data URI, stored as text.
    const Bytes drawn = fixtures::readFile(dir / "drawn.png");
    const QByteArray png(reinterpret_cast<const char*>(drawn.data()), qsizetype(drawn.size()));
    // This value is stored as text, unlike the blobs before it, and must be counted by the picture
    // inside it, as the one PNG.
    sql += "INSERT INTO pics (data) VALUES ('data:image/png;base64," +
           png.toBase64().toStdString() + "');";
    fixtures::execSql(db, sql);
    // Six rows in all: 1 + 2 + 1 + 1 + 1, with nothing left for unrecognised.
    EXPECT_EQ(surveyReport(surveyDatabase(db.string(), 2000), "new.db", "new.db"),
              "new.db: 1 table or view\n"
              "table pics\n"
              "  column data (BLOB): 6 rows\n"
              "    1 PNG, 2 HEIF, 1 AVIF, 1 JPEG XL, 1 SVG, 0 NULL, 0 empty, 0 unrecognised\n"
              "    blobview --table pics new.db\n");
}
