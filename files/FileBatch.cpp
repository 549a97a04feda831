#include "files/FileBatch.h"

#include "files/FileIdentity.h"

#include <algorithm>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

namespace {

// Each pending file holds up to three descriptors: its folder, the temporary file and the old
// file it replaces; some are left for everything else.
constexpr std::size_t kDescriptorsPerFile = 3;
constexpr std::size_t kDescriptorsKept = 64;

std::size_t filesTheDescriptorsAllow() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    const auto room = std::size_t(limit.rlim_cur);
    return room > kDescriptorsKept * 2 ? (room - kDescriptorsKept) / kDescriptorsPerFile : 1;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity::of(st);
}

} // namespace

FileBatch::FileBatch(Done done, Limits limits) : done_(std::move(done)), limits_(limits) {
    limits_.files = std::max<std::size_t>(1, std::min(limits_.files, filesTheDescriptorsAllow()));
}

FileBatch::~FileBatch() = default;

void FileBatch::add(std::unique_ptr<ExclusiveFile> file, std::span<const std::uint8_t> bytes,
                    std::uint64_t token) {
    file->stage(bytes);
    const std::optional<FileIdentity> folder = identityOf(file->folder());
    pending_.push_back({std::move(file), token, folder});
    pendingBytes_ += bytes.size();
    if (pending_.size() >= limits_.files || pendingBytes_ >= limits_.bytes)
        flush();
}

void FileBatch::flush() {
    std::vector<Entry> batch = std::move(pending_);
    pending_.clear();
    pendingBytes_ = 0;
    if (batch.empty())
        return;

    // The data of every staged file reaches the disk before any of them is named: one syncfs
    // for each file system (it waits for the write-out the staging started, commits the
    // journal and flushes the disk's cache).
    std::vector<dev_t> synced, failed;
    for (const Entry& e : batch) {
        const int fd = e.file->stagedFile();
        if (fd < 0 || !e.folder ||
            std::find(synced.begin(), synced.end(), e.folder->device) != synced.end())
            continue;
        synced.push_back(e.folder->device);
        if (::syncfs(fd) != 0)
            failed.push_back(e.folder->device);
    }

    std::vector<std::optional<Exception>> outcomes(batch.size());
    std::vector<FileIdentity> folders;
    std::vector<int> folderFds; // of files of the batch, open until the end
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Entry& e = batch[i];
        try {
            if (e.file->stagedFile() >= 0 &&
                (!e.folder ||
                 std::find(failed.begin(), failed.end(), e.folder->device) != failed.end()))
                throw EWriteError("Stream write error");
            e.file->install();
            if (e.folder && std::find(folders.begin(), folders.end(), *e.folder) == folders.end()) {
                folders.push_back(*e.folder);
                folderFds.push_back(e.file->folder());
            }
        } catch (const Exception& error) {
            outcomes[i] = error;
        }
    }
    for (const int folder : folderFds)
        syncFolder(folder);
    // The old files and the new ones stay locked until every name is durable.
    for (std::size_t i = 0; i < batch.size(); ++i)
        done_(batch[i].token, outcomes[i] ? &*outcomes[i] : nullptr);
}

} // namespace blobview
