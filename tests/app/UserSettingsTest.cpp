// The settings file: what the user chose comes back in the next run; a file that is missing,
// unreadable or damaged gives the defaults.

#include "app/UserSettings.h"

#include "support/FixtureDatabase.h"

#include <QString>
#include <filesystem>
#include <gtest/gtest.h>

using namespace blobview;

namespace {

QString pathOf(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

void writeText(const std::filesystem::path& path, std::string_view text) {
    fixtures::writeFile(path, fixtures::Bytes(text.begin(), text.end()));
}

} // namespace

TEST(UserSettings, AChoiceComesBackInTheNextRun) {
    fixtures::TempDir dir;
    // The test never makes the folder "sub", so keeping the first choice has to create it.
    const auto file = dir.path() / "sub" / "blobview.conf";
    EXPECT_EQ(TUserSettings::open(pathOf(file)).viewChoice(), TViewChoice{}); // missing
    // Both 2.5 and 1/32 are exact in binary, but they still have to survive being written as text,
    // since the choices are compared for equality.
    for (const TViewChoice& choice :
         {TViewChoice{TViewMode::Fit, 1}, TViewChoice{TViewMode::Zoom, 2.5},
          TViewChoice{TViewMode::Zoom, 1.0 / 32}, TViewChoice{TViewMode::Stretch, 1}}) {
        {
            // The object is gone before the file is opened again, so the choice compared below was
            // really read from disk.
            TUserSettings settings = TUserSettings::open(pathOf(file));
            settings.setViewChoice(choice);
            settings.sync();
        }
        EXPECT_EQ(TUserSettings::open(pathOf(file)).viewChoice(), choice);
    }
    EXPECT_EQ(TUserSettings::none().viewChoice(), TViewChoice{});
}

TEST(UserSettings, DamagedOrUnreadableFilesGiveTheDefaults) {
    fixtures::TempDir dir;
    // Each key is judged alone: an unknown mode falls back to Stretch while its zoom of 2 is kept,
    // and a bad zoom falls back to 1 while the mode is kept.
    struct Case {
        const char* label;
        // Holds its length, so the text that begins with a zero byte reaches the file whole.
        std::string text;
        TViewChoice expected;
    } cases[] = {
        {"empty", "", {}},
        {"not text", std::string("\x00\xff\x89PNG\r\n\x1a\n[[[\x01=", 16), {}},
        {"unknown mode", "[view]\nmode=banana\nzoom=2\n", {TViewMode::Stretch, 2}},
        {"zoom not a number", "[view]\nmode=zoom\nzoom=abc\n", {TViewMode::Zoom, 1}},
        {"zoom too large", "[view]\nmode=zoom\nzoom=1e9\n", {TViewMode::Zoom, 1}},
        {"zoom not finite", "[view]\nmode=zoom\nzoom=nan\n", {TViewMode::Zoom, 1}},
        {"zoom negative", "[view]\nmode=zoom\nzoom=-3\n", {TViewMode::Zoom, 1}},
        {"mode in a list", "[view]\nmode=fit, zoom\n", {}},
        {"well formed", "[view]\nmode=fit\n", {TViewMode::Fit, 1}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto file = dir.path() / ("case" + std::to_string(n++) + ".conf");
        writeText(file, c.text);
        EXPECT_EQ(TUserSettings::open(pathOf(file)).viewChoice(), c.expected) << c.label;
    }
    // A folder where the file should be: nothing to read, and keeping a choice fails quietly.
    const auto folder = dir.path() / "folder.conf";
    std::filesystem::create_directory(folder);
    TUserSettings settings = TUserSettings::open(pathOf(folder));
    EXPECT_EQ(settings.viewChoice(), TViewChoice{});
    // Neither call may throw, and the folder must not be replaced by a file.
    settings.setViewChoice({TViewMode::Fit, 1});
    settings.sync();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}
