#include "files/TemporaryFile.h"

#include "files/FileIdentity.h"
#include "files/FileLock.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

namespace {

constexpr std::size_t kSuffixDigits = 8;
constexpr int kOpenFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

/// Whether `name` in `folder` is the file open as `fd`.
bool stillNamed(int folder, const std::string& name, int fd) {
    struct stat named {
    }, opened{};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && FileIdentity::of(named) == FileIdentity::of(opened);
}

/// A file that may be a temporary file of this user's, left behind.
bool ownStale(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

} // namespace

TemporaryFile::TemporaryFile(int folder, const std::string& name, mode_t mode) : folder_(folder) {
    // Seeded once per thread: a name only has to differ from the others, since a name taken
    // (by anyone) is never opened but tried again with another.
    thread_local std::mt19937 suffixes{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(suffixes()));
        name_ = "." + name + suffix;
        FileDescriptor made(
            ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, mode));
        if (!made) {
            if (errno == EEXIST)
                continue;
            return;
        }
        // Until the lock is taken, a cleaner may take this file for a stale one: if it holds
        // the file or has removed it (its only name gone), another name is tried and the
        // cleaner removes this one.
        struct stat st {};
        if (lockExclusive(made.get()) && ::fstat(made.get(), &st) == 0 && st.st_nlink > 0) {
            fd = std::move(made);
            named_ = true;
            return;
        }
    }
}

TemporaryFile::~TemporaryFile() {
    if (named_)
        ::unlinkat(folder_, name_.c_str(), 0);
}

std::optional<std::string_view> temporaryFileTarget(std::string_view entry) {
    if (entry.size() < 1 + 1 + 1 + kSuffixDigits || entry.front() != '.')
        return std::nullopt;
    const std::string_view suffix = entry.substr(entry.size() - kSuffixDigits);
    for (const char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    if (entry[entry.size() - kSuffixDigits - 1] != '.')
        return std::nullopt;
    return entry.substr(1, entry.size() - kSuffixDigits - 2);
}

void removeStaleTemporaryFiles(int folder,
                               const std::function<bool(std::string_view name)>& wanted) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::optional<std::string_view> target = temporaryFileTarget(name);
        if (!target || !wanted(*target))
            continue;
        // Looked at before it is opened (never a device or a FIFO), and again once open.
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ownStale(st))
            continue;
        // Held while it is removed, so that a writer just starting on this name sees it taken.
        const FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | kOpenFlags));
        if (fd && ::fstat(fd.get(), &st) == 0 && ownStale(st) && lockExclusive(fd.get()) &&
            stillNamed(folder, name, fd.get()))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

} // namespace blobview
