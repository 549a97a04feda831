#pragma once

#include "app/FileIdentity.h"
#include "core/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace blobview {

/// A file name whose file is replaced as a whole, held for exclusive use meanwhile.
///
/// The constructor checks the file already there, if any: it must be a regular file (a link is
/// never followed), have a write permission bit (for root too), not be `keepOut`, and not be
/// locked elsewhere, by `flock` or by a record lock. It is then held with both kinds of lock,
/// and left untouched. `commit` writes the new content to a temporary file in the same folder,
/// syncs it and renames it over the name, so the name holds the whole old file or the whole new
/// one at every instant, and other names (hard links) of the old file keep the old content.
class ExclusiveFile {
public:
    /// Throws EFCreateError "Unable to create file "%s"".
    explicit ExclusiveFile(std::string fileName, std::optional<FileIdentity> keepOut = {});
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    /// Makes `bytes` (nothing for an empty span) the whole content of the file. The new file
    /// stays locked until this object ends. On an error the name keeps the old file, or no
    /// file, and no temporary file is left.
    /// Throws EWriteError "Stream write error" when the content cannot be written (a full disk,
    /// a file size limit), EFCreateError when the name cannot be given to it.
    void commit(std::span<const std::uint8_t> bytes);

private:
    /// Holds the file now under the name; false when there is none.
    bool holdExisting();
    /// Renames the temporary file `tempName` over the name, checking again what is there.
    void install(const std::string& tempName);
    [[noreturn]] void createError() const;

    std::string fileName_;
    std::string name_; // the last part of fileName_, within folder_
    std::optional<FileIdentity> keepOut_;
    FileDescriptor folder_;
    FileDescriptor existing_; // the file under the name, held locked; none when there is none
    FileIdentity existingIdentity_;
    FileDescriptor written_; // the new file, kept locked until this object ends
};

} // namespace blobview
