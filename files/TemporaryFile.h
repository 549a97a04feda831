#pragma once

#include "core/FileDescriptor.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace blobview {

/// A new file under a hidden name of its own beside the file it is to become, `.NAME.XXXXXXXX`
/// (eight hexadecimal digits), removed again unless renamed. It is held with both kinds of
/// lock from the start (see lockExclusive) for as long as `fd` is open, so that others can tell
/// it is in use; one that nobody holds was left by a writer that was killed.
class TemporaryFile {
public:
    /// `fd` stays invalid when none can be made in `folder` (a descriptor of the folder, which
    /// must outlive this object). The file is made with `mode` less the umask.
    TemporaryFile(int folder, const std::string& name, mode_t mode);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& name() const { return name_; }
    /// The file has taken another name: nothing to remove.
    void renamed() { named_ = false; }

    FileDescriptor fd;

private:
    int folder_;
    std::string name_;
    bool named_ = false;
};

/// The name whose temporary file `entry` is, when `entry` is a name TemporaryFile gives.
std::optional<std::string_view> temporaryFileTarget(std::string_view entry);

/// Removes the temporary files in `folder` that writers killed part way left behind: those
/// named for a file `wanted` accepts, that are regular files with one name, belong to this user
/// and are held by nobody. Anything else is left alone, and so is what cannot be looked at.
void removeStaleTemporaryFiles(int folder,
                               const std::function<bool(std::string_view name)>& wanted);

} // namespace blobview
