// How a stored DatabaseName becomes a path of this system.

#include "store/DatabasePath.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace blobview;

namespace {

// Each row is traced by dropping the drive, turning backslashes into slashes and putting the given
// folder in place of a leading Temp, matched without regard to case. So "c:\TEMP\a\b.db" with
// "/scratch" gives "/scratch/a/b.db", and the trailing slash of "/var/tmp/" is not doubled.
TEST(DatabasePath, WindowsNamesMapIntoTheTemporaryFolder) {
    struct Case {
        const char* name;
        const char* temp;
        // Passed in as an argument, so the expected paths don't depend on this machine's TMPDIR.
        const char* path;
    };
    const Case cases[] = {
        {"C:\\Temp\\16059.mjf", "/tmp", "/tmp/16059.mjf"},
        {"C:\\Temp\\16059.mjf", "/var/tmp/", "/var/tmp/16059.mjf"},
        {"c:\\TEMP\\a\\b.db", "/scratch", "/scratch/a/b.db"},
        {"C:/Temp/x.db", "/tmp", "/tmp/x.db"},
        {"C:\\Temp", "/tmp", "/tmp"},
        {"C:\\Temporary\\x.db", "/tmp", "/Temporary/x.db"},  // only a whole "Temp" folder
        {"D:\\Data\\Temp\\x.db", "/tmp", "/Data/Temp/x.db"}, // only a leading one
        {"C:x.db", "/tmp", "x.db"},
        // Names not of the Windows form are used as they are (the command line's path).
        {"/home/me/pictures.mjf", "/tmp", "/home/me/pictures.mjf"},
        {"pictures.mjf", "/tmp", "pictures.mjf"},
        {"odd\\name.mjf", "/tmp", "odd\\name.mjf"},
        {"/Temp/x.db", "/tmp", "/Temp/x.db"},
        {"", "/tmp", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveDatabasePath(c.name, c.temp), c.path) << c.name << " with " << c.temp;
}

// A path that would be read as a drive name gets "./" in front, so its second character is no
// longer the colon. "1:x.db" needs none, since a digit is not a drive letter.
TEST(DatabasePath, LiteralNamesResolveToThePathAsWritten) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"q:pics.mjf", "./q:pics.mjf"}, {"C:\\Temp\\16059.mjf", "./C:\\Temp\\16059.mjf"},
        {"pics.mjf", "pics.mjf"},       {"/data/c:x.db", "/data/c:x.db"},
        {"1:x.db", "1:x.db"},           {"-reverse", "-reverse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(literalDatabaseName(c.path), c.name) << c.path;
        EXPECT_EQ(resolveDatabasePath(c.name, "/tmp"), c.name) << "the rule leaves it alone";
    }
}

// What SQLite is handed names the file and nothing else: never a URI, never ":memory:".
TEST(DatabasePath, PlainFileNamesCannotBeReadAsAnythingElse) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A relative path gets "./" even if it already starts with it: "./q:pics.mjf" becomes
    // "././q:pics.mjf", still the same file. Absolute and empty names stay unchanged.
    const Case cases[] = {
        {"file:pics.mjf", "./file:pics.mjf"},
        {"file:///tmp/pics.mjf", "./file:///tmp/pics.mjf"},
        {":memory:", "./:memory:"},
        {"pics.mjf", "./pics.mjf"},
        {"./q:pics.mjf", "././q:pics.mjf"},
        {"../up.db", "./../up.db"},
        {"/data/file:x?y#z.db", "/data/file:x?y#z.db"},
        {"/tmp/16059.mjf", "/tmp/16059.mjf"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plainFileName(c.path), c.name) << c.path;
}

TEST(DatabasePath, TemporaryFolderComesFromTmpdir) {
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(systemTempFolder(), "/some/where");
    // An empty value counts as unset and falls back to "/tmp".
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(systemTempFolder(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(systemTempFolder(), "/tmp");
    // If TMPDIR was not set at the start, the unsetenv above has already restored that state.
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
}

} // namespace
