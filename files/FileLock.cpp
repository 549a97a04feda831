#include "files/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace blobview {

namespace {

bool heldElsewhere(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

} // namespace

bool lockExclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && heldElsewhere(errno))
        return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET; // from 0 to the end, however long it grows
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0 || !heldElsewhere(errno);
}

} // namespace blobview
