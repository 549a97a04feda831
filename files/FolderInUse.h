#pragma once

#include "core/FileDescriptor.h"
#include "files/FileIdentity.h"

#include <optional>

namespace blobview {

/// A folder files are written into, open once and looked at once for every file written there
/// (see ExclusiveFile): which file system it is on and whether it takes new files. Shared by the
/// files under way, so it stays open until the last of them is named.
struct FolderInUse {
    /// `fd` is an open descriptor of the folder (see openTargetFolder); an invalid one takes no
    /// file.
    explicit FolderInUse(FileDescriptor fd);

    FileDescriptor fd;
    std::optional<FileIdentity> identity;
    /// Whether new files can be made there, as the folder was when it was opened; root may
    /// write into a read-only folder.
    bool takesFiles = false;
};

} // namespace blobview
