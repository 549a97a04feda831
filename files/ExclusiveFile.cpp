#include "files/ExclusiveFile.h"

#include "core/Text.h"
#include "files/FileLock.h"
#include "files/TargetFolder.h"
#include "files/TemporaryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace blobview {

namespace {

// Never through a link, never a controlling terminal, never kept by a started program, and
// never waiting on a FIFO.
constexpr int kOpenFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

constexpr std::size_t kReservedFrom = 64 * 1024;

[[noreturn]] void writeError() {
    throw EWriteError("Stream write error");
}

/// Writes all of `bytes` from the start of the file `fd`. The room is reserved first where the
/// file system can, so a full disk shows before a long write (before any write at all with
/// `reserveAll`, else from 64 KiB); nothing is written beyond `sizeLimit`.
bool writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t sizeLimit,
              bool reserveAll = false) {
    if (bytes.empty())
        return true;
    if (bytes.size() > sizeLimit)
        return false;
    // Small files are written in one go: the write itself tells as soon.
    if ((reserveAll || bytes.size() >= kReservedFrom) &&
        ::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false; // elsewhere the write itself will tell
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

/// Whether a file open without a name can be given one (through /proc/self/fd).
bool linksByDescriptor() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

bool synced(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL; // EINVAL: nothing to sync here
}

/// Gives the new file `fd` the permission bits of the file it replaces, and its owner and group
/// where this process may (root may give any; others may keep a group they belong to). The
/// set-user-ID, set-group-ID and sticky bits are not carried over, as a write by another user
/// clears them too.
void keepAttributes(int fd, const struct stat& old) {
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return;
    if ((own.st_uid != old.st_uid || own.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && own.st_gid != old.st_gid)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
    ::fchmod(fd, old.st_mode & 0777);
}

} // namespace

std::uint64_t fileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur;
}

ExclusiveFile::ExclusiveFile(std::string fileName, std::optional<FileIdentity> keepOut,
                             Replace replace)
    : fileName_(std::move(fileName)), keepOut_(keepOut), replace_(replace) {
    const std::filesystem::path path(fileName_);
    name_ = path.filename().string();
    if (name_.empty())
        createError();
    try {
        folder_ = std::make_shared<const FolderInUse>(
            openTargetFolder(path.has_parent_path() ? path.parent_path().string() : "."));
    } catch (const EFCreateError&) {
        createError();
    }
    start();
}

ExclusiveFile::ExclusiveFile(int folder, std::string name, std::string shownName,
                             std::optional<FileIdentity> keepOut, Replace replace)
    : ExclusiveFile(
          std::make_shared<const FolderInUse>(FileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0))),
          std::move(name), std::move(shownName), keepOut, replace) {}

ExclusiveFile::ExclusiveFile(std::shared_ptr<const FolderInUse> folder, std::string name,
                             std::string shownName, std::optional<FileIdentity> keepOut,
                             Replace replace)
    : fileName_(std::move(shownName)), name_(std::move(name)), keepOut_(keepOut), replace_(replace),
      folder_(std::move(folder)) {
    start();
}

ExclusiveFile::~ExclusiveFile() = default;

void ExclusiveFile::start() {
    if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos ||
        !folder_ || !folder_->fd)
        createError();
    // The folder must take the new file.
    const bool folderTakesFiles = folder_->takesFiles;
    if (!holdExisting()) {
        if (!folderTakesFiles)
            createError();
        return;
    }
    if (!folderTakesFiles) {
        // Written over in place: other names of the file would see the new content too.
        if (existingStat_.st_nlink != 1)
            createError();
        inPlace_ = true;
    }
}

void ExclusiveFile::createError() const {
    throw EFCreateError(formatMessage("Unable to create file \"%s\"", {fileName_}));
}

bool ExclusiveFile::holdExisting() {
    existing_.reset();
    // Looked at before it is opened: the open database must never be opened here, since
    // closing any descriptor of it would drop the record locks SQLite holds on it.
    struct stat named {};
    if (::fstatat(folder_->fd.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        createError();
    }
    if (replace_ == Replace::Never)
        throw EFileExists("\"" + fileName_ + "\" exists already");
    if (!S_ISREG(named.st_mode) || (named.st_mode & 0222) == 0 ||
        FileIdentity::of(named) == keepOut_)
        createError();
    FileDescriptor fd(::openat(folder_->fd.get(), name_.c_str(), O_WRONLY | kOpenFlags));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 ||
        FileIdentity::of(opened) != FileIdentity::of(named) || !lockExclusive(fd.get()))
        createError();
    existing_ = std::move(fd);
    existingStat_ = opened;
    return true;
}

void ExclusiveFile::commit(std::span<const std::uint8_t> bytes) {
    stage(bytes, fileSizeLimit());
    const int fd = stagedFile();
    if (fd < 0)
        return; // written over in place
    if (!synced(fd)) {
        staged_.reset();
        unnamed_.reset();
        writeError();
    }
    install();
    // The new name lasts a crash of the machine too; where a folder cannot be synced, the
    // rename is as durable as the file system makes it.
    syncFolder(folder_->fd.get());
}

void ExclusiveFile::stage(std::span<const std::uint8_t> bytes, std::uint64_t sizeLimit) {
    staged_.reset();
    unnamed_.reset();
    if (inPlace_) {
        writeInPlace(bytes, sizeLimit);
        return;
    }
    FileDescriptor fd;
    std::unique_ptr<TemporaryFile> temp;
    if (!existing_ && replace_ == Replace::Never && linksByDescriptor())
        fd = FileDescriptor(
            ::openat(folder_->fd.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
    if (fd) {
        // A file without a name until it is complete: nobody else can see it meanwhile, and a
        // crash leaves nothing behind. Held locked from the start all the same.
        lockExclusive(fd.get());
    } else {
        // Over an old file, the new one is private until it has the old one's owner and mode.
        temp = std::make_unique<TemporaryFile>(folder_->fd.get(), name_, existing_ ? 0600 : 0666);
        if (!temp->fd)
            createError();
    }
    const int target = fd ? fd.get() : temp->fd.get();
    if (!writeAll(target, bytes, sizeLimit))
        writeError();
    unnamed_ = std::move(fd);
    staged_ = std::move(temp);
}

void ExclusiveFile::install() {
    if (unnamed_) {
        FileDescriptor fd = std::move(unnamed_);
        // The name is given only where it is still free, at that instant.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        if (::linkat(AT_FDCWD, self.c_str(), folder_->fd.get(), name_.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            if (errno == EEXIST)
                holdExisting(); // throws EFileExists
            createError();
        }
        written_ = std::move(fd);
        return;
    }
    if (!staged_)
        return;
    const std::unique_ptr<TemporaryFile> temp = std::move(staged_);
    install(temp->name(), temp->fd.get());
    temp->renamed();
    written_ = std::move(temp->fd);
    existing_.reset();
}

int ExclusiveFile::stagedFile() const {
    return unnamed_ ? unnamed_.get() : staged_ ? staged_->fd.get() : -1;
}

void syncFolder(int folder) {
    const FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing)
        ::fsync(listing.get());
}

void ExclusiveFile::writeInPlace(std::span<const std::uint8_t> bytes, std::uint64_t sizeLimit) {
    const int fd = existing_.get();
    if (!writeAll(fd, bytes, sizeLimit, true) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || !synced(fd))
        writeError();
    written_ = std::move(existing_);
}

void ExclusiveFile::removeStaleTemporaries() const {
    removeStaleTemporaryFiles(folder_->fd.get(),
                              [this](std::string_view name) { return name == name_; });
}

void ExclusiveFile::install(const std::string& tempName, int tempFd) {
    const int folder = folder_->fd.get();
    const char* temp = tempName.c_str();
    const char* name = name_.c_str();
    // Someone else may give the name another file meanwhile; that one is checked in turn.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!existing_) {
            // Only where the name is still free, at the instant of the rename: a file that
            // appeared meanwhile is checked (or, with Replace::Never, kept).
            if (::renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0)
                return;
            // A file system (or kernel) that cannot tell: a new link cannot replace either.
            if (errno == EINVAL || errno == ENOSYS) {
                if (::linkat(folder, temp, folder, name, 0) == 0) {
                    ::unlinkat(folder, temp, 0);
                    return;
                }
                if (errno != EEXIST) {
                    // No links either: the plain rename, where replacing is allowed at all.
                    if (replace_ == Replace::Existing &&
                        ::renameat(folder, temp, folder, name) == 0)
                        return;
                    createError();
                }
            } else if (errno != EEXIST) {
                createError();
            }
            holdExisting();
            continue;
        }
        struct stat named {};
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileIdentity::of(named) == FileIdentity::of(existingStat_)) {
            keepAttributes(tempFd, existingStat_);
            if (::renameat(folder, temp, folder, name) == 0)
                return;
            createError();
        }
        holdExisting();
    }
    createError();
}

} // namespace blobview
