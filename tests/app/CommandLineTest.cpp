// The viewer's arguments, read as the process received them.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace blobview;

TEST(CommandLine, Arguments) {
    using A = TCommandLine::Action;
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

TEST(CommandLine, UsageErrorsNameTheArgument) {
    EXPECT_EQ(parseCommandLine({"-qwindowtitle", "Hacked"}).error, "unknown option -qwindowtitle");
    EXPECT_EQ(parseCommandLine({"a.db", "b.db"}).error, "only one database file can be given");
}
