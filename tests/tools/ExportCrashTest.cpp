// blobview-export killed with SIGKILL at random points of its run: every file that has its name is
// whole and holds its record's bytes, and the next run clears what the killed one left. The
// points are amounts of bytes the tool has written (/proc/PID/io), so that every kill falls
// within a run however fast or loaded the machine is.

#include "support/FixtureDatabase.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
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

/// Bytes the process has handed to write(2) so far, from /proc/PID/io; -1 once it cannot be read.
long long bytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

/// Waits until the running process has written at least `bytes`, or has ended (left unreaped).
void waitUntilWritten(pid_t pid, long long bytes) {
    for (;;) {
        const long long written = bytesWritten(pid);
        if (written < 0 || written >= bytes)
            return;
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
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

    // How much a whole run writes, so that the kills fall all over one.
    const fs::path whole = dir / "whole";
    fs::create_directory(whole);
    const pid_t wholeRun = startExport({db.string(), whole.string()});
    ASSERT_GT(wholeRun, 0);
    long long wholeBytes = 0;
    for (siginfo_t info{}; ::waitid(P_PID, id_t(wholeRun), &info, WEXITED | WNOWAIT) != 0;) {
        ASSERT_EQ(errno, EINTR);
    }
    wholeBytes = bytesWritten(wholeRun);
    ASSERT_EQ(waitFor(wholeRun), 0);
    ASSERT_EQ(listing(whole).pictures.size(), std::size_t(kRecords));
    ASSERT_GT(wholeBytes, 0);

    // Up to nine tenths of the run, so that each kill lands before the last file is named.
    std::uniform_int_distribution<long long> point(0, wholeBytes * 9 / 10);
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
        waitUntilWritten(pid, point(random));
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
    EXPECT_GT(partial, kKills / 2);
    EXPECT_GT(leftTemporaries, 0);
}
