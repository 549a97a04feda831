#include "app/ExclusiveFile.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace blobview {

namespace {

// Never through a link, never a controlling terminal, never kept by a started program, and
// never waiting on a FIFO.
constexpr int kOpenFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

[[noreturn]] void writeError() {
    throw EWriteError("Stream write error");
}

bool heldElsewhere(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

/// Takes both kinds of exclusive lock over the whole file, so that a holder of either kind
/// keeps us out and sees us as holder: `flock` and an open-file-description record lock (which
/// conflicts with `fcntl` and `lockf` locks of any process). False when another holder has one;
/// a file system without a kind of lock cannot hold one elsewhere either.
bool lockExclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && heldElsewhere(errno))
        return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET; // from 0 to the end, however long it grows
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0 || !heldElsewhere(errno);
}

/// Writes all of `bytes` from the start of the new file `fd`. The room is reserved first where
/// the file system can, so a full disk shows before a long write; a file size limit is checked
/// beforehand, since writing beyond it would end the program (SIGXFSZ).
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return true;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes.size() > limit.rlim_cur)
        return false;
    if (::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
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

/// A new file under a hidden name of its own in a folder, removed again unless renamed.
class TemporaryFile {
public:
    /// An invalid `fd` when none can be made there.
    TemporaryFile(int folder, const std::string& name) : folder_(folder) {
        std::random_device entropy;
        for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(entropy()));
            name_ = "." + name + suffix;
            // The mode a new file gets: 0666 less the umask (or the folder's default ACL).
            fd = FileDescriptor(
                ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666));
            if (!fd && errno != EEXIST)
                break;
        }
        named_ = bool(fd);
    }
    ~TemporaryFile() {
        if (named_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& name() const { return name_; }
    /// The file has taken another name: nothing to remove.
    void renamed() { named_ = false; }

    FileDescriptor fd;

private:
    int folder_;
    std::string name_;
    bool named_ = false;
};

} // namespace

ExclusiveFile::ExclusiveFile(std::string fileName, std::optional<FileIdentity> keepOut)
    : fileName_(std::move(fileName)), keepOut_(keepOut) {
    const std::filesystem::path path(fileName_);
    name_ = path.filename().string();
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    folder_ = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folder must take the new file; root may write into a read-only folder.
    if (name_.empty() || !folder_ || ::faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        createError();
    holdExisting();
}

ExclusiveFile::~ExclusiveFile() = default;

void ExclusiveFile::createError() const {
    throw EFCreateError(formatMessage("Unable to create file \"%s\"", {fileName_}));
}

bool ExclusiveFile::holdExisting() {
    existing_.reset();
    // Looked at before it is opened: the open database must never be opened here, since
    // closing any descriptor of it would drop the record locks SQLite holds on it.
    struct stat named {};
    if (::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        createError();
    }
    if (!S_ISREG(named.st_mode) || (named.st_mode & 0222) == 0 ||
        FileIdentity::of(named) == keepOut_)
        createError();
    FileDescriptor fd(::openat(folder_.get(), name_.c_str(), O_WRONLY | kOpenFlags));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 ||
        FileIdentity::of(opened) != FileIdentity::of(named) || !lockExclusive(fd.get()))
        createError();
    existing_ = std::move(fd);
    existingIdentity_ = FileIdentity::of(opened);
    return true;
}

void ExclusiveFile::commit(std::span<const std::uint8_t> bytes) {
    TemporaryFile temp(folder_.get(), name_);
    if (!temp.fd || !lockExclusive(temp.fd.get()))
        createError();
    if (!writeAll(temp.fd.get(), bytes) ||
        (::fsync(temp.fd.get()) != 0 && errno != EINVAL)) // EINVAL: nothing to sync here
        writeError();
    install(temp.name());
    temp.renamed();
    written_ = std::move(temp.fd);
    existing_.reset();
    // The new name lasts a crash of the machine too; where a folder cannot be synced, the
    // rename is as durable as the file system makes it.
    const FileDescriptor folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
}

void ExclusiveFile::install(const std::string& tempName) {
    const int folder = folder_.get();
    // Someone else may give the name another file meanwhile; that one is checked in turn.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!existing_) {
            // Only where the name is still free: a file that appeared meanwhile is checked.
            if (::renameat2(folder, tempName.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0)
                return;
            if (errno == EINVAL) { // a file system that cannot tell: the plain rename
                if (::renameat(folder, tempName.c_str(), folder, name_.c_str()) == 0)
                    return;
                createError();
            }
            if (errno != EEXIST)
                createError();
            holdExisting();
            continue;
        }
        struct stat named {};
        if (::fstatat(folder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileIdentity::of(named) == existingIdentity_) {
            if (::renameat(folder, tempName.c_str(), folder, name_.c_str()) == 0)
                return;
            createError();
        }
        holdExisting();
    }
    createError();
}

} // namespace blobview
