#include "app/ExclusiveFile.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

namespace {
[[noreturn]] void createError(const std::string& fileName) {
    throw EFCreateError(formatMessage("Unable to create file \"%s\"", {fileName}));
}
[[noreturn]] void writeError() {
    throw EWriteError("Stream write error");
}

/// Whether `size` bytes can be written from offset 0 without running out of room. Where the
/// file system can tell in advance, the blocks are allocated now (beyond the end, so the file's
/// content and length stay as they are); elsewhere the write itself will tell.
bool reserve(int fd, std::size_t size) {
    if (size == 0)
        return true;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        return false;
#ifdef __linux__
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
            return true; // no reservation here: the write will tell
        // Gives back blocks a partial reservation left beyond the end; the content stays.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && ::ftruncate(fd, st.st_size) != 0) {
            // the blocks stay reserved until the file is next truncated: harmless
        }
        return false;
    }
#else
    (void)fd;
#endif
    return true;
}
} // namespace

ExclusiveFile::ExclusiveFile(const std::string& fileName) : fileName_(fileName) {
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd_ = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK); // never wait on a FIFO
    }
    if (fd_ < 0)
        createError(fileName);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        if (created_)
            ::unlink(fileName.c_str());
        createError(fileName);
    }
}

ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) {
        if (!committed_ && created_)
            ::unlink(fileName_.c_str());
        ::close(fd_); // also releases the lock
    }
}

void ExclusiveFile::commit(std::span<const std::uint8_t> bytes) {
    // The room for the new content is secured before the old content is touched: a full disk
    // leaves an existing file as it was.
    if (!reserve(fd_, bytes.size()))
        writeError(); // the destructor removes a file this object created
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    // Cuts off what is left of a longer old content.
    ok = ok && ::ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0;
    if (ok && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        ok = false;
    if (!ok) {
        // No half-written picture is left behind.
        if (::ftruncate(fd_, 0) != 0) {
            // nothing more can be done; the error below is what the user sees
        }
        writeError(); // the destructor removes a file this object created
    }
    committed_ = true;
}

} // namespace blobview
