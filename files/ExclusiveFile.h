#pragma once

#include "core/Errors.h"
#include "core/FileDescriptor.h"
#include "files/FileIdentity.h"
#include "files/FolderInUse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

namespace blobview {

class TemporaryFile;

/// The name is taken by a file that may not be replaced: "\"%s\" exists already".
class EFileExists : public EFCreateError {
public:
    explicit EFileExists(std::string message) : EFCreateError("EFileExists", std::move(message)) {}
};

/// A file name whose file is replaced as a whole, held for exclusive use meanwhile.
///
/// The constructor checks the file already there, if any: it must be a regular file (a link is
/// never followed), have a write permission bit (for root too), not be `keepOut`, and not be
/// locked elsewhere, by `flock` or by a record lock. It is then held with both kinds of lock,
/// and left untouched. `commit` writes the new content to a temporary file in the same folder,
/// syncs it and renames it over the name, so the name holds the whole old file or the whole new
/// one at every instant, and other names (hard links) of the old file keep the old content. The
/// new file takes over the old one's permission bits, and its owner and group as far as this
/// process may give them.
///
/// With Replace::Never and no file under the name, the new file is made without a name
/// (O_TMPFILE) where the file system can, and linked under the name only if it is still free at
/// that instant; nothing of it is ever seen under another name.
///
/// Where the folder cannot take a new file but the file there may be written, and it has no
/// other name, the file itself is written over instead, under the same locks. That cannot be
/// atomic: a crash part way leaves a partial file.
class ExclusiveFile {
public:
    /// Whether a file already under the name may be replaced.
    enum class Replace { Existing, Never };

    /// `fileName` is a path (a bare name is in the working folder).
    /// Throws EFCreateError "Unable to create file "%s"", or EFileExists with Replace::Never.
    explicit ExclusiveFile(std::string fileName, std::optional<FileIdentity> keepOut = {},
                           Replace replace = Replace::Existing);
    /// `name` in the folder open as `folder` (see openTargetFolder), called `shownName` in
    /// messages. The folder is never looked up again by its path.
    ExclusiveFile(int folder, std::string name, std::string shownName,
                  std::optional<FileIdentity> keepOut, Replace replace);
    /// The same in a folder looked at once for many files: whether it takes new files is known
    /// from there.
    ExclusiveFile(std::shared_ptr<const FolderInUse> folder, std::string name,
                  std::string shownName, std::optional<FileIdentity> keepOut, Replace replace);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    /// Makes `bytes` (nothing for an empty span) the whole content of the file. The new file
    /// stays locked until this object ends. On an error the name keeps the old file, or no
    /// file, and no temporary file is left.
    /// Throws EWriteError "Stream write error" when the content cannot be written (a full disk,
    /// a file size limit), EFCreateError when the name cannot be given to it, EFileExists when
    /// a file took the name meanwhile and Replace::Never holds.
    void commit(std::span<const std::uint8_t> bytes);

    /// The first half of `commit`, for writers that make many files durable at once (see
    /// FileBatch): writes `bytes` to the temporary file, without waiting for the disk (the
    /// writer's sync, on a thread of its own, writes it out). `sizeLimit` is the file size limit
    /// (see fileSizeLimit), looked up once for many files. Written over in place, the file is
    /// written and synced here whole, and `install` has nothing left to do. The same errors as
    /// `commit`'s write.
    void stage(std::span<const std::uint8_t> bytes, std::uint64_t sizeLimit);
    /// The second half: gives the staged file the name, as `commit` does. The caller has made
    /// the staged content durable first (syncfs), and syncs the folder afterwards. Once this
    /// returns, or throws, nothing is staged any more. The same errors as `commit`'s rename.
    void install();
    /// The staged temporary file, open; -1 when nothing is staged.
    int stagedFile() const;
    /// The folder the file is written into.
    const FolderInUse& folder() const { return *folder_; }

    /// Removes the temporary files of this name that writers killed part way left behind (see
    /// removeStaleTemporaryFiles).
    void removeStaleTemporaries() const;

private:
    /// The checks of the constructors, once the folder is open.
    void start();
    /// Holds the file now under the name; false when there is none.
    bool holdExisting();
    /// Renames the temporary file `tempName` over the name, checking again what is there.
    void install(const std::string& tempName, int tempFd);
    /// Writes the held file itself (where the folder takes no new file).
    void writeInPlace(std::span<const std::uint8_t> bytes, std::uint64_t sizeLimit);
    [[noreturn]] void createError() const;

    std::string fileName_;
    std::string name_; // within folder_
    std::optional<FileIdentity> keepOut_;
    Replace replace_;
    std::shared_ptr<const FolderInUse> folder_;
    bool inPlace_ = false;
    FileDescriptor existing_; // the file under the name, held locked; none when there is none
    struct stat existingStat_ {};
    FileDescriptor written_;                // the new file, kept locked until this object ends
    std::unique_ptr<TemporaryFile> staged_; // written, not yet named
    FileDescriptor unnamed_;                // written without a name (O_TMPFILE), not yet named
};

/// The file size limit of this process (RLIMIT_FSIZE) in bytes; the largest value when there is
/// none. A write beyond it would end the program (SIGXFSZ), so it is checked beforehand.
std::uint64_t fileSizeLimit();

/// Syncs the folder open as `folder` (an O_PATH descriptor will do), so that the names given in
/// it last a crash of the machine; where a folder cannot be synced, as durable as the file
/// system makes them.
void syncFolder(int folder);

} // namespace blobview
