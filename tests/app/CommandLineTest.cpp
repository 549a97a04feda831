// The viewer's arguments, read as the process received them.

#include "app/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace blobview;

// The action, the file name and the presence of an error text are compared for each row. A "--"
// ends the options: after it "--help" is a file name, and in {"--", "a.db", "--"} the second "--"
// counts as another file, so that row fails as two databases.
TEST(CommandLine, Arguments) {
    using A = TCommandLine::Action;
    // The database is compared on error rows too, which pins how far parsing got. {"x.db",
    // "-platform", "offscreen"} keeps "x.db" because it came before the bad option, while
    // {"-qwindowgeometry", "200x150+5+5", "x.db"} leaves it unset because parsing stops at the
    // first fault.
    struct Case {
        std::vector<std::string> args;
        A action;
        std::optional<std::string> database;
    } cases[] = {
        {{}, A::Run, std::nullopt},
        {{"pictures.db"}, A::Run, "pictures.db"},
        {{"q:pics.mjf"}, A::Run, "q:pics.mjf"},
        {{"--help"}, A::Help, std::nullopt},
        {{"x.db", "-h"}, A::Help, "x.db"},
        {{"--version"}, A::Version, std::nullopt},
        {{"--", "--help"}, A::Run, "--help"},
        {{"--", "-reverse"}, A::Run, "-reverse"},
        {{"--", "-"}, A::Run, "-"},
        {{"--colour"}, A::Error, std::nullopt},
        {{"a.db", "b.db"}, A::Error, "a.db"},
        {{"--", "a.db", "--"}, A::Error, "a.db"},
        // The toolkit's own options are not blobview's.
        {{"-reverse"}, A::Error, std::nullopt},
        {{"-qwindowtitle", "Hacked"}, A::Error, std::nullopt},
        {{"-qwindowgeometry", "200x150+5+5", "x.db"}, A::Error, std::nullopt},
        {{"x.db", "-platform", "offscreen"}, A::Error, "x.db"},
        {{"-"}, A::Error, std::nullopt},
    };
    for (const Case& c : cases) {
        TCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.database, c.database) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.error.empty(), c.action != A::Error) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, TableColumnAndList) {
    using A = TCommandLine::Action;
    using O = std::optional<std::string>;
    // A name may follow as the next argument or after an equals sign. The next argument is taken
    // even if it starts with dashes, as "--odd name" does, and the split is at the first equals
    // sign, so "--table=a=b" gives "a=b". Empty names and repeated options are errors, and the
    // value read first stays: "a" where "a" and then "b" are given.
    struct Case {
        std::vector<std::string> args;
        A action;
        O database, table, column;
    } cases[] = {
        {{"--table", "tiles", "map.db"}, A::Run, "map.db", "tiles", std::nullopt},
        {{"map.db", "--column=tile_data", "--table=tiles"}, A::Run, "map.db", "tiles", "tile_data"},
        {{"--column", "Picture"}, A::Run, std::nullopt, std::nullopt, "Picture"},
        {{"--table", "--odd name", "--", "-x.db"}, A::Run, "-x.db", "--odd name", std::nullopt},
        {{"--table=a=b"}, A::Run, std::nullopt, "a=b", std::nullopt},
        {{"--list"}, A::List, std::nullopt, std::nullopt, std::nullopt},
        {{"--list", "map.db"}, A::List, "map.db", std::nullopt, std::nullopt},
        {{"--table"}, A::Error, std::nullopt, std::nullopt, std::nullopt},
        {{"--table="}, A::Error, std::nullopt, std::nullopt, std::nullopt},
        {{"--table", "a", "--table", "b"}, A::Error, std::nullopt, "a", std::nullopt},
        {{"--list", "--table", "a"}, A::Error, std::nullopt, "a", std::nullopt},
        {{"--tables", "a"}, A::Error, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.database, c.database) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.table, c.table) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.column, c.column) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, UsageErrorsNameTheArgument) {
    EXPECT_EQ(parseCommandLine({"-qwindowtitle", "Hacked"}).error, "unknown option -qwindowtitle");
    EXPECT_EQ(parseCommandLine({"a.db", "b.db"}).error, "only one database file can be given");
    EXPECT_EQ(parseCommandLine({"--column"}).error, "option --column needs a name");
    // The message leaves out everything from the equals sign on, so the user reads the option's
    // name without its value.
    EXPECT_EQ(parseCommandLine({"--bogus=1"}).error, "unknown option --bogus");
}

TEST(CommandLine, NoOrientationShowsThePixelsAsStored) {
    // Returns nothing when the key is absent from the overrides. That keeps "no override" apart
    // from "override to false", which a plain bool would merge.
    const auto overrideOf = [](const TCommandLine& parsed) -> std::optional<bool> {
        for (const auto& [key, value] : settingOverrides(parsed, std::nullopt))
            if (key == "DBImage1.ApplyOrientation")
                return value.asBoolean();
        return std::nullopt;
    };
    EXPECT_EQ(overrideOf(parseCommandLine({"pics.db"})), std::nullopt); // the window as stored
    const TCommandLine off = parseCommandLine({"--no-orientation", "pics.db"});
    EXPECT_EQ(off.action, TCommandLine::Action::Run);
    EXPECT_EQ(off.database, "pics.db");
    EXPECT_EQ(overrideOf(off), false);
    EXPECT_EQ(parseCommandLine({"--", "--no-orientation"}).database, "--no-orientation");
}

TEST(CommandLine, AnimatePlaysAnimations) {
    const auto overrideOf = [](const TCommandLine& parsed) -> std::optional<bool> {
        for (const auto& [key, value] : settingOverrides(parsed, std::nullopt))
            if (key == "DBImage1.Animate")
                return value.asBoolean();
        return std::nullopt;
    };
    EXPECT_EQ(overrideOf(parseCommandLine({"pics.db"})), std::nullopt); // the window as stored
    // Combined with --fit to show that the two options do not exclude each other and that neither
    // swallows the file name as its value.
    const TCommandLine on = parseCommandLine({"--animate", "--fit", "pics.db"});
    EXPECT_EQ(on.action, TCommandLine::Action::Run);
    EXPECT_EQ(on.database, "pics.db");
    EXPECT_EQ(overrideOf(on), true);
    EXPECT_EQ(parseCommandLine({"--", "--animate"}).database, "--animate");
}

TEST(CommandLine, FitAndActualChooseTheViewMode) {
    // Runs both steps, parsing and then turning the result into overrides, so a mode is found only
    // if the option gets through both.
    const auto modeOf = [](const std::vector<std::string>& args) -> std::optional<std::string> {
        for (const auto& [key, value] : settingOverrides(parseCommandLine(args), std::nullopt))
            if (key == "DBImage1.ViewMode")
                return value.asIdent();
        return std::nullopt;
    };
    EXPECT_EQ(modeOf({"pics.db"}), std::nullopt); // the window as stored
    EXPECT_EQ(modeOf({"--fit", "pics.db"}), "Fit");
    EXPECT_EQ(modeOf({"pics.db", "--actual"}), "ActualSize");
    EXPECT_EQ(parseCommandLine({"--fit", "--actual"}).error, "give only one of --fit and --actual");
    // Repeating one option is refused as well, although both would ask for the same mode.
    EXPECT_EQ(parseCommandLine({"--fit", "--fit"}).action, TCommandLine::Action::Error);
}

TEST(CommandLine, SheetOpensTheContactSheetAndChangesNoSetting) {
    const TCommandLine sheet = parseCommandLine({"--sheet", "pics.db"});
    EXPECT_EQ(sheet.action, TCommandLine::Action::Run);
    EXPECT_TRUE(sheet.sheet);
    EXPECT_EQ(sheet.database, "pics.db");
    // The sheet travels as a field of TCommandLine and not as an override, so starting code has to
    // read it there. A second entry here would mean the option had altered a window setting.
    EXPECT_EQ(settingOverrides(sheet, std::nullopt).size(), 1u); // the database alone
    EXPECT_FALSE(parseCommandLine({"pics.db"}).sheet);
    EXPECT_EQ(parseCommandLine({"--", "--sheet"}).database, "--sheet");
}

TEST(CommandLine, AServerIsNamedByItsUriOrByTheServerOption) {
    // The error is compared in full, and an empty one stands for success. "postgresql.db" begins
    // like the URI scheme but has no "://", so it stays a file name. In the last two rows the
    // first database given is kept and the second refused, and the wording depends on whether the
    // second is a server or a file.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> server;
        std::optional<std::string> database;
        std::string error;
    } cases[] = {
        {{"postgresql://u@h:5432/db"}, "postgresql://u@h:5432/db", std::nullopt, ""},
        {{"postgres://h/db"}, "postgres://h/db", std::nullopt, ""},
        {{"--server", "host=/tmp dbname=x"}, "host=/tmp dbname=x", std::nullopt, ""},
        {{"--server=host=h"}, "host=h", std::nullopt, ""},
        {{"--", "postgresql://h/db"}, "postgresql://h/db", std::nullopt, ""},
        {{"postgresql.db"}, std::nullopt, "postgresql.db", ""},
        {{"--server"}, std::nullopt, std::nullopt, "option --server needs a connection string"},
        {{"a.db", "--server", "host=h"}, std::nullopt, "a.db", "only one database can be given"},
        {{"postgres://h/db", "a.db"},
         "postgres://h/db",
         std::nullopt,
         "only one database file can be given"},
    };
    for (const Case& c : cases) {
        const TCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.server, c.server) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.database, c.database) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
    }
    // On a server the table's name goes to the record set as a name, never into SQL text; the
    // connection string goes to libpq as written.
    std::vector<std::string> keys;
    // No --column is given, so the "pic" passed as the second argument supplies the data field.
    // The quote in the table's name must come out unchanged, neither doubled nor escaped.
    for (const auto& [key, value] : settingOverrides(
             parseCommandLine({"--table", "a\"b", "postgres://h/db"}), std::string("pic"))) {
        keys.push_back(key + "=" + value.text);
    }
    // ElementsAre checks order as well as content, so an extra override or a different sequence
    // fails here too.
    EXPECT_THAT(keys,
                ::testing::ElementsAre("SQLite3Connection1.DatabaseName=postgres://h/db",
                                       "SQLQImageTable.TableName=a\"b", "DBImage1.DataField=pic"));
}

// Both ends of the range 1 to 1048576 are tested, each with the first value beyond it: 0 and
// 1048577. A sign or a unit suffix is refused rather than partly read, so "12M" does not become
// 12. The long row of nines does not fit in 64 bits and must be an error, not a wrapped or clipped
// number.
TEST(CommandLine, PictureMemoryIsAWholeNumberOfMebibytes) {
    using O = std::optional<std::size_t>;
    const struct {
        std::vector<std::string> args;
        O mebibytes; ///< none: a usage error, or the default
        bool error;
    } cases[] = {
        {{"pics.db"}, std::nullopt, false},
        {{"--picture-memory", "32", "pics.db"}, 32, false},
        {{"--picture-memory=1"}, 1, false},
        {{"--picture-memory=1048576"}, 1048576, false},
        {{"--picture-memory"}, std::nullopt, true},
        {{"--picture-memory=0"}, std::nullopt, true},
        {{"--picture-memory=1048577"}, std::nullopt, true},
        {{"--picture-memory=-5"}, std::nullopt, true},
        {{"--picture-memory=12M"}, std::nullopt, true},
        {{"--picture-memory", "99999999999999999999999"}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const TCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action == TCommandLine::Action::Error, c.error)
            << ::testing::PrintToString(c.args);
        // The amount is compared on accepted rows only; after a usage error its value is left
        // open.
        if (!c.error) {
            EXPECT_EQ(parsed.pictureMemory, c.mebibytes) << ::testing::PrintToString(c.args);
        }
    }
    EXPECT_EQ(parseCommandLine({"--picture-memory=x"}).error,
              "option --picture-memory needs a number of MiB from 1 to 1048576");
}
