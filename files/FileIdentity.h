#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct stat;

namespace blobview {

/// Which file a name stands for: its device and inode number.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;

    /// The file `path` names (a link is followed), or nothing when there is none.
    static std::optional<FileIdentity> of(const std::string& path);
    static FileIdentity of(const struct stat& st);
};

} // namespace blobview
