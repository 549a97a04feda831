/*
 * Takes over an open folder's descriptor and notes its identity and whether the effective user may
 * make files in it.
 */
#include "files/FolderInUse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

FolderInUse::FolderInUse(FileDescriptor folder) : fd(std::move(folder)) {
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return;
    identity = FileIdentity::of(st);
    takesFiles = ::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace blobview
