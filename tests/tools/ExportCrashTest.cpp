// blobview-export killed with SIGKILL at random instants: every file that has its name is whole
// and holds its record's bytes, and the next run clears what the killed one left.

#include "support/FixtureDatabase.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 2000;
constexpr int kKills = 50;

/// Starts the tool with its output dropped; returns its process id.
pid_t startExport(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {BLOBVIEW_EXPORT_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct Listing {
    std::vector<std::string> pictures;    // visible names
    std::vector<std::string> temporaries; // hidden names
};

Listing listing(const fs::path& folder) {
    Listing l;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        (name.front() == '.' ? l.temporaries : l.pictures).push_back(name);
    }
    return l;
}

} // namespace

TEST(ExportCrash, EveryNamedFileIsWholeAfterAKillAndTheNextRunClearsTheRest) {
    fixtures::TempDir dir;
    // Pictures of different sizes, each different, so a partial or misplaced file shows.
    std::mt19937 random(21);
    std::vector<fixtures::ImageRow> rows;
    std::map<std::string, Bytes> expected;
    for (int n = 1; n <= kRecords; ++n) {
        Bytes bytes(std::size_t(1000 + random() % 4000));
        for (std::uint8_t& b : bytes)
            b = std::uint8_t(random());
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF, bytes[3] = 0xE0;
        expected[std::to_string(n) + ".jpg"] = bytes;
        rows.push_back({n, 0, std::move(bytes)});
    }
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, rows);

    // How long a whole run takes here, so that the kills fall all over one.
    const fs::path whole = dir / "whole";
    fs::create_directory(whole);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(startExport({db.string(), whole.string()})), 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(listing(whole).pictures.size(), std::size_t(kRecords));

    std::uniform_int_distribution<long long> instant(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    int partial = 0, leftTemporaries = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const fs::path out = dir / ("out" + std::to_string(kill));
        fs::create_directory(out);
        // Every other run with --force, which writes through named temporary files; without
        // it new files have no name until they are whole.
        const bool force = kill % 2 == 1;
        const pid_t pid = force ? startExport({"--force", db.string(), out.string()})
                                : startExport({db.string(), out.string()});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(pid, SIGKILL);
        waitFor(pid);

        const Listing left = listing(out);
        partial += left.pictures.size() < std::size_t(kRecords);
        leftTemporaries += !left.temporaries.empty();
        if (!force)
            EXPECT_EQ(left.temporaries, std::vector<std::string>{}) << "kill " << kill;
        for (const std::string& name : left.pictures) {
            ASSERT_TRUE(expected.count(name)) << name;
            ASSERT_EQ(fixtures::readFile(out / name), expected[name]) << name << ", kill " << kill;
        }
        for (const std::string& name : left.temporaries)
            EXPECT_EQ(name.rfind(".", 0), 0u) << name;

        // The next run writes the rest and removes what the killed one left.
        const int status = waitFor(startExport({db.string(), out.string(), "--force"}));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kill " << kill;
        const Listing after = listing(out);
        EXPECT_EQ(after.pictures.size(), std::size_t(kRecords)) << "kill " << kill;
        EXPECT_EQ(after.temporaries, std::vector<std::string>{}) << "kill " << kill;
        fs::remove_all(out);
    }
    // The kills did fall within runs, and some while files were under way.
    EXPECT_GT(partial, kKills / 4);
    EXPECT_GT(leftTemporaries, 0);
}
