#pragma once

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace blobview {

/// How much a FileBatch holds before it is made durable: what a crash may lose at most, twice
/// over (a batch being made durable and the next one being written).
struct FileBatchLimits {
    std::size_t bytes = std::size_t(256) << 20;
    std::size_t files = 1000;
    /// While no batch is being made durable, the files pending are made durable as soon as they
    /// hold this much, full or not: the disk writes from the first files on instead of idling
    /// until a batch is full, and each later batch holds what was written while the disk wrote
    /// the one before.
    std::size_t startBytes = std::size_t(32) << 20;
};

/// Many new files made durable together, each complete or absent under its name at every
/// instant, crash of the machine included.
///
/// Each file added is written as ExclusiveFile::stage does (without a name where it can, else
/// under its hidden temporary name); when the batch is full (or flushed) the data of all of them
/// is made durable at once (one syncfs per file system), only then is each named as
/// ExclusiveFile::commit does (an existing name is kept unless the file may replace it), and
/// then each folder is synced once. A full batch (or one of FileBatchLimits::startBytes while
/// none is being made durable) is made durable on a thread of its own while the next one is
/// written, one at a time. A crash loses at most the files of the two batches under way: their
/// names are absent (or hold the old file), and their hidden temporary files (those of files
/// that replace others) are left for the next writer's removeStaleTemporaryFiles.
class FileBatch {
public:
    using Limits = FileBatchLimits;
    /// Called once for each file added, once its fate is known, on the thread that adds files:
    /// `error` is null when the file has its name and is durable.
    using Done = std::function<void(std::uint64_t token, const Exception* error)>;

    /// The file limit is lowered to what the open-file limit (RLIMIT_NOFILE) leaves room for.
    explicit FileBatch(Done done, Limits limits = {});
    /// Waits for the batch being made durable, without reporting it; files not flushed yet are
    /// dropped: their temporary files removed, their names untouched.
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    /// Writes `bytes` as the content of `file` (ExclusiveFile::stage, whose errors travel out
    /// and end that file); when the batch is full, or holds startBytes and the one before is
    /// durable already, reports the one made durable before and starts making this one durable.
    void add(std::unique_ptr<ExclusiveFile> file, std::span<const std::uint8_t> bytes,
             std::uint64_t token);
    /// Makes every file added so far durable and named, and reports each.
    void flush();

    std::size_t pending() const { return pending_.size(); }

private:
    struct Entry {
        std::unique_ptr<ExclusiveFile> file;
        std::uint64_t token;
    };
    struct Settled {
        std::vector<Entry> files;
        std::vector<std::optional<Exception>> outcomes;
    };
    /// Makes `batch` durable and named; on any thread.
    static Settled settle(std::vector<Entry> batch);
    /// Waits for the batch being made durable, if any, and reports its files.
    void reapSettling();
    /// Whether a batch is being made durable still (on a thread of its own).
    bool settling() const;
    /// Hands the pending files to a thread that makes them durable.
    void startSettling();

    Done done_;
    Limits limits_;
    std::uint64_t sizeLimit_;
    std::vector<Entry> pending_;
    std::size_t pendingBytes_ = 0;
    std::future<Settled> settling_;
};

} // namespace blobview
