#include "files/FileBatch.h"

#include "files/FileIdentity.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace blobview {

namespace {

// Each file under way holds up to three descriptors: the temporary file, the old file it
// replaces and its folder (shared with the files beside it); two batches are under way at once,
// and some descriptors are left for everything else.
constexpr std::size_t kDescriptorsPerFile = 3 * 2;
constexpr std::size_t kDescriptorsKept = 64;

std::size_t filesTheDescriptorsAllow() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    const auto room = std::size_t(limit.rlim_cur);
    return room > kDescriptorsKept * 2 ? (room - kDescriptorsKept) / kDescriptorsPerFile : 1;
}

} // namespace

FileBatch::FileBatch(Done done, Limits limits)
    : done_(std::move(done)), limits_(limits), sizeLimit_(fileSizeLimit()) {
    limits_.files = std::max<std::size_t>(1, std::min(limits_.files, filesTheDescriptorsAllow()));
}

FileBatch::~FileBatch() {
    if (settling_.valid())
        settling_.wait();
}

void FileBatch::add(std::unique_ptr<ExclusiveFile> file, std::span<const std::uint8_t> bytes,
                    std::uint64_t token) {
    file->stage(bytes, sizeLimit_);
    pending_.push_back({std::move(file), token});
    pendingBytes_ += bytes.size();
    const bool full = pending_.size() >= limits_.files || pendingBytes_ >= limits_.bytes;
    if (full || (pendingBytes_ >= limits_.startBytes && !settling())) {
        reapSettling();
        startSettling();
    }
}

void FileBatch::flush() {
    reapSettling();
    startSettling();
    reapSettling();
}

bool FileBatch::settling() const {
    // A batch made durable only when reaped (no thread could be had) counts as under way.
    return settling_.valid() &&
           settling_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void FileBatch::startSettling() {
    if (pending_.empty())
        return;
    // Held here as well, so that nothing is lost when no thread can be had.
    auto batch = std::make_shared<std::vector<Entry>>(std::move(pending_));
    const auto run = [batch] { return settle(std::move(*batch)); };
    try {
        settling_ = std::async(std::launch::async, run);
    } catch (const std::system_error&) {
        settling_ = std::async(std::launch::deferred, run); // made durable when reaped
    }
    pending_.clear();
    pendingBytes_ = 0;
}

void FileBatch::reapSettling() {
    if (!settling_.valid())
        return;
    const Settled settled = settling_.get();
    for (std::size_t i = 0; i < settled.files.size(); ++i)
        done_(settled.files[i].token, settled.outcomes[i] ? &*settled.outcomes[i] : nullptr);
    // The old files and the new ones stay locked until every name is durable and reported.
}

FileBatch::Settled FileBatch::settle(std::vector<Entry> batch) {
    // The data of every staged file reaches the disk before any of them is named: one syncfs
    // for each file system (it writes the data out, commits the journal and flushes the disk's
    // cache).
    std::vector<dev_t> synced, failed;
    for (const Entry& e : batch) {
        const int fd = e.file->stagedFile();
        const std::optional<FileIdentity>& folder = e.file->folder().identity;
        if (fd < 0 || !folder ||
            std::find(synced.begin(), synced.end(), folder->device) != synced.end())
            continue;
        synced.push_back(folder->device);
        if (::syncfs(fd) != 0)
            failed.push_back(folder->device);
    }

    std::vector<std::optional<Exception>> outcomes(batch.size());
    std::vector<const FolderInUse*> folders; // of files of the batch, open until the end
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Entry& e = batch[i];
        const FolderInUse& folder = e.file->folder();
        try {
            if (e.file->stagedFile() >= 0 &&
                (!folder.identity ||
                 std::find(failed.begin(), failed.end(), folder.identity->device) != failed.end()))
                throw EWriteError("Stream write error");
            e.file->install();
            if (folder.identity && std::none_of(folders.begin(), folders.end(), [&](auto* f) {
                    return f->identity == folder.identity;
                }))
                folders.push_back(&folder);
        } catch (const Exception& error) {
            outcomes[i] = error;
        }
    }
    for (const FolderInUse* folder : folders)
        syncFolder(folder->fd.get());
    return {std::move(batch), std::move(outcomes)};
}

} // namespace blobview
