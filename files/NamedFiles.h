#pragma once

#include "core/FileDescriptor.h"
#include "files/ExclusiveFile.h"
#include "files/FileIdentity.h"
#include "files/FolderInUse.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace blobview {

/// The files of one run written into a target folder under names a TNamePattern gave them,
/// folders and all. A name is given to one record only: a later record whose name is taken,
/// is a folder of an earlier file, or has an earlier file as a folder, is refused.
class NamedFiles {
public:
    /// `folder` is the target folder, open; `shownFolder` its path as the user wrote it, ending
    /// in "/" (or empty), for messages. `keepOut` is never replaced.
    NamedFiles(int folder, std::string shownFolder, std::optional<FileIdentity> keepOut,
               ExclusiveFile::Replace replace);

    /// Gives `name` to record `number`; throws EFCreateError when it collides.
    void claim(const std::string& name, int number);
    /// The file `name` (a claimed one), its folders made inside the target folder, no
    /// symbolic link followed on the way. Throws EFCreateError.
    std::unique_ptr<ExclusiveFile> open(const std::string& name);
    /// Removes the temporary files killed runs left for the names written, folder by folder.
    void removeStaleTemporaries();

private:
    int folder_;
    std::shared_ptr<const FolderInUse> inUse_; ///< the target folder, looked at once for its files
    std::string shownFolder_;
    std::optional<FileIdentity> keepOut_;
    ExclusiveFile::Replace replace_;
    std::map<std::string, int> named_; ///< the record each name was given to
    std::set<std::string> folders_;    ///< the folders of the names given
    std::map<std::string, std::shared_ptr<const FolderInUse>> subfolders_;
    std::map<std::string, std::set<std::string>> namesIn_; ///< the names written, by folder
};

} // namespace blobview
