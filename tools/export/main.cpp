/*
 * Runs a picture export from the command line and turns its outcome into an exit status. The
 * arguments are parsed first, and help, version and usage errors end the run before any file is
 * touched. Otherwise the open file limit is raised and exportPictures runs, calling back into the
 * progress bar and the error printer. Both write to standard error and the closing summary to
 * standard output.
 */
#include "core/Errors.h"
#include "tools/export/ExportCommand.h"
#include "tools/export/PictureExporter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace blobview;

namespace {

const std::string program = "blobview-export";

/// A progress bar on a terminal: records done, of how many, pictures a second; redrawn at most
/// ten times a second.
class ProgressBar {
public:
    ProgressBar() : shown_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

    void update(const TExportSummary& s, bool last = false) {
        if (!shown_)
            return;
        const auto now = Clock::now();
        // The last call skips the ten-a-second limit, so the bar ends on the final counts.
        if (!last && now - drawn_ < std::chrono::milliseconds(100))
            return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // Taking the larger of the two keeps the filled part within the width even if more records
        // are read than the total says; otherwise width - filled would go negative and wrap to a
        // huge string length.
        const std::size_t total = std::max(s.total, s.records);
        constexpr int width = 30;
        // Integer division rounds down: 50 of 200 records gives 30 * 50 / 200 = 7 marks and 23
        // dots. A total of zero shows a full bar.
        const int filled = total ? int(width * s.records / total) : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu records, %.0f pictures/s ",
                     std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(width - filled), '.').c_str(), s.records, total,
                     seconds > 0 ? double(s.written) / seconds : 0.0);
        if (last)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    /// Before another line goes to standard error.
    void clear() {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    Clock::time_point start_, drawn_;
};

/// Room for two whole batches of files held open until they are durable (see FileBatch).
void raiseOpenFileLimit() {
    constexpr rlim_t wanted = 8192;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        // An unprivileged process may raise its soft limit only up to the hard one: with a hard
        // limit of 4096 the result is 4096, not 8192. If the call fails, the run goes on with the
        // old limit.
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    keepFreedPictureMemory();
    const TExportCommand command =
        parseExportCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.action) {
    case TExportCommand::Action::Help:
        std::fputs(exportUsage(program).c_str(), stdout);
        return 0;
    case TExportCommand::Action::Version:
        std::printf("%s %s\n", program.c_str(), BLOBVIEW_VERSION);
        return 0;
    case TExportCommand::Action::Error:
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), command.error.c_str(),
                     exportUsage(program).c_str());
        return 2;
    case TExportCommand::Action::Export:
        break;
    }

    raiseOpenFileLimit();
    ProgressBar bar;
    TExportReport report;
    report.progress = [&](const TExportSummary& s) { bar.update(s); };
    report.error = [&](int record, const std::string& message) {
        bar.clear();
        std::fprintf(stderr, "%s: record %d: %s\n", program.c_str(), record, message.c_str());
    };
    try {
        const TExportSummary s = exportPictures(command, report);
        bar.update(s, true);
        if (!s.stopped.empty())
            std::fprintf(stderr, "%s: %s; %zu pictures written\n", program.c_str(),
                         s.stopped.c_str(), s.written);
        std::printf("%zu pictures written to %s; skipped %zu NULL, %zu empty, %zu unrecognised; "
                    "%zu failed\n",
                    s.written, command.folder.c_str(), s.nulls, s.empty, s.unrecognised, s.failed);
        // Skipped records do not count as failure; a failed picture or an early stop gives 1.
        return s.failed == 0 && s.stopped.empty() ? 0 : 1;
    } catch (const EExportStart& e) { // the folder or --name, which the message names
        bar.clear();
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.message().c_str());
        return 2;
    } catch (const Exception& e) {
        bar.clear();
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), command.database.c_str(),
                     e.message().c_str());
        return 1;
    }
}
