/*
 * Opens folders as descriptors, so that later work is tied to the folder itself and not to a path
 * that may be changed meanwhile. openTargetFolder opens the parent first and looks at the last
 * part through it, which lets a symbolic link there be checked before it is followed.
 * openSubfolder then walks down from such a descriptor one part at a time. Failures leave through
 * folderError, which throws EFCreateError.
 */
#include "files/TargetFolder.h"

#include "core/Errors.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

namespace {

// O_PATH needs no read permission on the folder itself; the descriptor serves as a base for the
// *at calls and for fstat, not for listing.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void folderError(const std::string& path, const std::string& why) {
    throw EFCreateError("cannot write into the folder \"" + path + "\": " + why);
}

[[noreturn]] void folderError(const std::string& path, int error) {
    folderError(path, std::strerror(error));
}

} // namespace

FileDescriptor openTargetFolder(const std::string& path) {
    if (path.empty())
        folderError(path, std::strerror(ENOENT));
    std::string name = path;
    // With a slash left at the end the kernel would follow a link in spite of O_NOFOLLOW. "out//"
    // becomes "out", while "/" stays.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::size_t slash = name.rfind('/');
    // "a/b" splits into "a" and "b", "/b" into "/" and "b", and "b" into "." and "b".
    const std::string parentPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : name.substr(0, slash);
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") { // no link can stand there
        FileDescriptor folder(::open(path.c_str(), kFolderFlags));
        if (!folder)
            folderError(path, errno);
        return folder;
    }

    const FileDescriptor parent(::open(parentPath.c_str(), kFolderFlags));
    if (!parent)
        folderError(path, errno);
    FileDescriptor folder(::openat(parent.get(), last.c_str(), kFolderFlags | O_NOFOLLOW));
    if (folder)
        return folder;
    // A link or a plain file gives one of these two codes and is looked at below; others, such as
    // ENOENT, are final.
    if (errno != ENOTDIR && errno != ELOOP)
        folderError(path, errno);

    // A link, or no folder at all. The link itself is checked and read, so the target followed
    // is the one of the link that was checked.
    const FileDescriptor link(
        ::openat(parent.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat linkStat {
    }, parentStat{};
    if (!link || ::fstat(link.get(), &linkStat) != 0 || ::fstat(parent.get(), &parentStat) != 0)
        folderError(path, errno);
    if (!S_ISLNK(linkStat.st_mode))
        folderError(path, std::strerror(ENOTDIR));
    // Both bits must be set, as in a /tmp of mode 1777. There, user 1000 may follow a link of
    // their own or of the folder's owner, but not one made by user 1001.
    const bool shared = (parentStat.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (shared && linkStat.st_uid != ::geteuid() && linkStat.st_uid != parentStat.st_uid)
        folderError(path, "it is a symbolic link another user made in a sticky folder anyone may "
                          "write, which is not followed");
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
    // readlinkat cuts a long target without an error, so a completely filled buffer counts as too
    // long.
    if (length < 0 || std::size_t(length) >= target.size())
        folderError(path, std::strerror(length < 0 ? errno : ENAMETOOLONG));
    target.resize(std::size_t(length));
    // A relative target is resolved from the folder the link lies in, as the kernel would do; an
    // absolute one ignores `parent`.
    folder = FileDescriptor(::openat(parent.get(), target.c_str(), kFolderFlags));
    if (!folder)
        folderError(path, errno);
    return folder;
}

FileDescriptor openSubfolder(int folder, std::string_view relative, const std::string& shownPath,
                             bool make) {
    // Works on a duplicate, so the caller's descriptor stays open; an empty `relative` returns
    // just that duplicate.
    FileDescriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    std::size_t at = 0;
    while (current && at < relative.size()) {
        std::size_t slash = relative.find('/', at);
        if (slash == std::string_view::npos)
            slash = relative.size();
        const std::string part(relative.substr(at, slash - at));
        at = slash + 1;
        if (part.empty())
            continue;
        FileDescriptor next(::openat(current.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
        // EEXIST means somebody else made the part in between, which is as good. The second open
        // still refuses a link put there.
        if (!next && errno == ENOENT && make &&
            (::mkdirat(current.get(), part.c_str(), 0777) == 0 || errno == EEXIST))
            next = FileDescriptor(::openat(current.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next) {
            // Kept because the fstatat below may overwrite errno.
            const int error = errno;
            struct stat st {};
            if (error == ELOOP ||
                (error == ENOTDIR &&
                 ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode)))
                folderError(shownPath, "it is a symbolic link, which is not followed");
            folderError(shownPath, error);
        }
        current = std::move(next);
    }
    if (!current)
        folderError(shownPath, errno);
    return current;
}

} // namespace blobview
