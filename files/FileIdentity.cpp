/*
 * Reads a file's device and inode number through stat, so different paths to one file give equal
 * identities.
 */
#include "files/FileIdentity.h"

#include <sys/stat.h>

namespace blobview {

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return of(st);
}

FileIdentity FileIdentity::of(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

} // namespace blobview
