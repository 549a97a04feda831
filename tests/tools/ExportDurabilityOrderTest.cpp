// What no kill of the tool can show, since the kernel keeps what a killed process wrote: that a
// crash of the machine finds every named file whole, because no file is given its name before
// its data is on the disk. The tool's own system calls, traced by strace(1), show the order:
// each link of a file made without a name, or rename of a temporary file, into its name comes
// after a sync that began once the file was written and ended before the name was given.

#include "support/FixtureDatabase.h"
#include "tools/ImportToolRun.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// One system call of the trace: where it began and ended among the trace's events.
struct Call {
    std::string name;
    std::string arguments;
    long result = -1;
    std::size_t began = 0;
    std::size_t ended = 0;
};

/// The calls of an `strace -f` trace in the order they ended, calls split by another thread's
/// ("<unfinished ...>", "<... resumed>") put together again.
std::vector<Call> readTrace(const fs::path& file) {
    static const std::regex whole(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
    static const std::regex unfinished(R"(^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$)");
    static const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+).*$)");
    std::vector<Call> calls;
    std::map<std::string, Call> open; // by thread
    std::ifstream in(file);
    std::size_t event = 0;
    for (std::string line; std::getline(in, line); ++event) {
        std::smatch m;
        if (std::regex_match(line, m, whole)) {
            calls.push_back({m[2], m[3], std::stol(m[4]), event, event});
        } else if (std::regex_match(line, m, unfinished)) {
            open[m[1]] = {m[2], m[3], -1, event, 0};
        } else if (std::regex_match(line, m, resumed) && open.count(m[1])) {
            Call call = open[m[1]];
            open.erase(m[1]);
            call.arguments += m[3];
            call.result = std::stol(m[4]);
            call.ended = event;
            calls.push_back(call);
        }
    }
    return calls;
}

/// The quoted strings among `arguments`, in order.
std::vector<std::string> quoted(const std::string& arguments) {
    static const std::regex string(R"a("([^"]*)")a");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), string);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

int firstNumber(const std::string& arguments) {
    return std::atoi(arguments.c_str());
}

/// The files named in `trace` whose names came before a sync that began after their last
/// write had ended; with the number of files named at all. Files are known by their temporary
/// name, or by when they were made when they had none.
std::pair<std::vector<std::string>, std::size_t> namedBeforeTheirSync(const fs::path& trace) {
    std::vector<Call> calls = readTrace(trace);
    // A descriptor is free again as soon as its close begins: another thread may be given it
    // before that close is seen to end.
    const auto at = [](const Call& c) { return c.name == "close" ? c.began : c.ended; };
    std::sort(calls.begin(), calls.end(),
              [&](const Call& a, const Call& b) { return at(a) < at(b); });
    static const std::regex temporary(R"(^\..+\.[0-9a-f]{8}$)");
    std::map<int, std::string> openAs;          // descriptor: temporary file
    std::map<std::string, std::size_t> written; // temporary file: end of its last write
    struct Sync {
        std::size_t began, ended;
        std::string only; // the one file synced; empty: every file of the file system
    };
    std::vector<Sync> syncs;
    std::vector<std::string> early;
    std::size_t named = 0;
    for (const Call& c : calls) {
        if (c.result < 0)
            continue;
        const std::vector<std::string> names = quoted(c.arguments);
        if (c.name == "openat" && c.arguments.find("O_TMPFILE") != std::string::npos) {
            openAs[int(c.result)] = "unnamed file " + std::to_string(c.ended);
        } else if (c.name == "openat" && names.size() == 1 &&
                   std::regex_match(fs::path(names[0]).filename().string(), temporary)) {
            openAs[int(c.result)] = names[0];
        } else if (c.name == "close") {
            openAs.erase(firstNumber(c.arguments));
        } else if (c.name == "pwrite64" || c.name == "write") {
            if (const auto it = openAs.find(firstNumber(c.arguments)); it != openAs.end())
                written[it->second] = c.ended;
        } else if (c.name == "syncfs") {
            syncs.push_back({c.began, c.ended, {}});
        } else if (c.name == "fsync" || c.name == "fdatasync") {
            // Of one file: the folder's sync makes no other file's data durable.
            if (const auto it = openAs.find(firstNumber(c.arguments)); it != openAs.end())
                syncs.push_back({c.began, c.ended, it->second});
        } else if (c.name == "renameat2" || c.name == "renameat" || c.name == "linkat") {
            // A file without a name is linked through /proc/self/fd/N.
            std::string file = names.size() == 2 ? names[0] : "";
            if (file.starts_with("/proc/self/fd/"))
                if (const auto it = openAs.find(std::atoi(file.c_str() + 14)); it != openAs.end())
                    file = it->second;
            if (!written.count(file))
                continue;
            ++named;
            const std::size_t last = written[file];
            const bool synced = std::any_of(syncs.begin(), syncs.end(), [&](const Sync& s) {
                return s.began > last && s.ended < c.began && (s.only.empty() || s.only == file);
            });
            if (!synced)
                early.push_back(names[1]);
        }
    }
    return {early, named};
}

} // namespace

TEST(ExportCrash, NoFileIsNamedBeforeItsDataIsOnTheDisk) {
    if (tooltest::runTool("strace", {"-o", "/dev/null", "true"}).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    fixtures::TempDir dir;
    std::vector<fixtures::ImageRow> rows;
    for (int n = 1; n <= 200; ++n) {
        fixtures::Bytes bytes(std::size_t(500 + n * 37), std::uint8_t(n));
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF, bytes[3] = 0xE0;
        rows.push_back({n, 0, std::move(bytes)});
    }
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, rows);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    // A low open-file limit gives batches of a few files: many batches, each made durable on a
    // thread of its own while the next one is written. Run twice, the second time replacing
    // every file of the first.
    for (const QString force : {"", "--force"}) {
        const fs::path trace = dir / ("trace" + force.toStdString());
        QStringList arguments = {"-c",
                                 // LeakSanitizer cannot run under a tracer.
                                 "ulimit -n 150 && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                                 "exec strace -f -qq -o \"$0\" "
                                 "-e trace=openat,close,write,pwrite64,syncfs,fsync,fdatasync,"
                                 "renameat,renameat2,linkat \"$@\"",
                                 QString::fromStdString(trace.string()), BLOBVIEW_EXPORT_TOOL};
        if (!force.isEmpty())
            arguments << force;
        arguments << QString::fromStdString(db.string()) << QString::fromStdString(out.string());
        const auto run = tooltest::runTool("sh", arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto [early, named] = namedBeforeTheirSync(trace);
        EXPECT_EQ(named, rows.size()) << force.toStdString();
        EXPECT_EQ(early, std::vector<std::string>{}) << force.toStdString();
    }
}
