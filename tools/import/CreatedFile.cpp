/*
 * Decides whether a run owns a database file and removes an owned one on destruction. Ownership
 * comes from finding the path absent or from creating the file exclusively, and ends with keep()
 * or a move. Any database connection should be closed before the owner is destroyed.
 */
#include "tools/import/CreatedFile.h"

#include "core/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace blobview {

TCreatedFile TCreatedFile::ifMissing(std::filesystem::path path) {
    std::error_code error; // any other failure to look counts as "there": never remove it
    const bool missing = std::filesystem::symlink_status(path, error).type() ==
                         std::filesystem::file_type::not_found;
    return TCreatedFile(std::move(path), missing);
}

TCreatedFile TCreatedFile::createNew(std::filesystem::path path) {
    // O_EXCL makes the existence check and the creation one step, so no other program can slip a
    // file in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, as building the message may change errno.
        const int error = errno;
        if (error == EEXIST)
            throw EFCreateError(path.string() + ": already exists, and is never written over");
        throw EFCreateError(path.string() + ": cannot be created: " + std::strerror(error));
    }
    ::close(fd);
    return TCreatedFile(std::move(path), true);
}

TCreatedFile::TCreatedFile(TCreatedFile&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_) {
    other.owned_ = false;
}

TCreatedFile::~TCreatedFile() {
    if (!owned_)
        return;
    std::error_code ignored;
    std::filesystem::remove(path_.string() + "-journal", ignored);
    std::filesystem::remove(path_, ignored);
}

} // namespace blobview
