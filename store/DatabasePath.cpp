/*
 * Keeps three naming rules apart: translating a stored Windows name, shielding a typed path from
 * that translation, and making sure SQLite sees a plain file. The first two share one drive-letter
 * test, so they agree on which names count as Windows names.
 */
#include "store/DatabasePath.h"

#include "core/Text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace blobview {

std::string systemTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

namespace {

bool hasDriveLetter(std::string_view name) {
#if defined(_WIN32)
    (void)name;
    return false; // the system itself understands drive letters
#else
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
#endif
}

} // namespace

std::string resolveDatabasePath(std::string_view name, std::string_view tempFolder) {
    if (!hasDriveLetter(name))
        return std::string(name);
    std::string path(name.substr(2));
    std::replace(path.begin(), path.end(), '\\', '/');
    constexpr std::string_view temp = "/Temp";
    // The check for "/" or the end keeps "/Temporary" from passing as "/Temp". With temp folder
    // "/tmp/", "C:\Temp\a.mjf" becomes "/Temp/a.mjf", then "/tmp" plus "/a.mjf".
    if (path.size() >= temp.size() &&
        sameText(std::string_view(path).substr(0, temp.size()), temp) &&
        (path.size() == temp.size() || path[temp.size()] == '/')) {
        std::string folder(tempFolder);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        path = folder + path.substr(temp.size());
    }
    return path;
}

// The prefix moves the colon away from the second position, so resolveDatabasePath() then returns
// the name unchanged.
std::string literalDatabaseName(std::string_view path) {
    return hasDriveLetter(path) ? "./" + std::string(path) : std::string(path);
}

std::string plainFileName(std::string_view path) {
    const std::filesystem::path name(path);
    if (path.empty() || name.has_root_name() || name.has_root_directory())
        return std::string(path);
    return "./" + std::string(path);
}

} // namespace blobview
