/*
 * Loads the SQLite client library at run time and shares it by a use count. The first
 * initialiseSQLite fills the table that api() hands out, later calls only count, and the last
 * releaseSQLite empties the table and closes the library.
 */
#include "store/sqlite3dyn.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <atomic>
#include <dlfcn.h>

namespace blobview::sqlite3dyn {

namespace {
// The library's process-wide state: its use count, handle, name and entry points.
std::atomic<int> g_useCount{0};
void* g_library = nullptr;
std::string g_loadedName;
TEntryPoints g_api;
} // namespace

void missingEntryPoint(const char* name) {
    if (!g_library)
        throw EInOutError(formatMessage(serrnotloaded, {name}));
    throw EInOutError(formatMessage(serrentrymissing, {g_loadedName, name}));
}

void initialiseSQLite(const std::string& libraryName) {
    if (g_useCount.fetch_add(1) >= 1)
        return;
    g_library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        g_useCount = 0;
        throw EInOutError(formatMessage(serrloadfailed, {libraryName}));
    }
    g_loadedName = libraryName;
    g_api.forEach([](auto& entry) {
        // dlsym gives null for a name the library lacks; the entry then throws through
        // missingEntryPoint when called.
        entry.fn = reinterpret_cast<decltype(entry.fn)>(dlsym(g_library, entry.name));
    });
}

void releaseSQLite() noexcept {
    if (g_useCount.load() <= 0)
        return;
    if (g_useCount.fetch_sub(1) != 1)
        return;
    // Emptied before dlclose, so no entry keeps a pointer into unloaded code.
    g_api = TEntryPoints{};
    dlclose(g_library);
    g_library = nullptr;
    g_loadedName.clear();
}

const TEntryPoints& api() {
    return g_api;
}

int useCount() {
    return g_useCount.load();
}

std::string loadedName() {
    return g_loadedName;
}

} // namespace blobview::sqlite3dyn
