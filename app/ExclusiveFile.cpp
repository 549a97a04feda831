#include "app/ExclusiveFile.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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
    bool ok = ::ftruncate(fd_, 0) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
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
