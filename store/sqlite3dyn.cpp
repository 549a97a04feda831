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

template <class Entry> void resolve(Entry& entry) {
    entry.fn = reinterpret_cast<decltype(entry.fn)>(dlsym(g_library, entry.name));
}

void resolveAll() {
    TEntryPoints& a = g_api;
    resolve(a.sqlite3_open);
    resolve(a.sqlite3_close);
    resolve(a.sqlite3_exec);
    resolve(a.sqlite3_free);
    resolve(a.sqlite3_errmsg);
    resolve(a.sqlite3_prepare);
    resolve(a.sqlite3_step);
    resolve(a.sqlite3_reset);
    resolve(a.sqlite3_finalize);
    resolve(a.sqlite3_next_stmt);
    resolve(a.sqlite3_column_count);
    resolve(a.sqlite3_column_name);
    resolve(a.sqlite3_column_decltype);
    resolve(a.sqlite3_column_type);
    resolve(a.sqlite3_column_int);
    resolve(a.sqlite3_column_int64);
    resolve(a.sqlite3_column_double);
    resolve(a.sqlite3_column_blob);
    resolve(a.sqlite3_column_bytes);
    resolve(a.sqlite3_column_text);
    resolve(a.sqlite3_column_text16);
    resolve(a.sqlite3_column_bytes16);
}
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
    resolveAll();
}

void releaseSQLite() noexcept {
    if (g_useCount.load() <= 0)
        return;
    if (g_useCount.fetch_sub(1) != 1)
        return;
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
