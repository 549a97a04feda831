/*
 * Registers a SQLite file layer that sits in front of the default one and controls how rollback
 * journals are opened and deleted. journalGuardVfs fills one static table of function pointers and
 * keeps the default layer in its pAppData, where the forwarding functions find it again. guardOpen
 * and guardDelete work as a pair: the first notes the name of a journal opened with the CREATE
 * flag, the second passes on a journal's delete only when its name was noted. Connections share
 * the set of names, so a mutex covers each access.
 */
#include "store/JournalGuard.h"

#include "store/sqlite3dyn.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace blobview {

using sqlite3dyn::api;

namespace {

constexpr const char* kName = "blobview-journal-guard";

sqlite3_vfs g_guard{};

sqlite3_vfs* base(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The journals this layer made for a write transaction of this process: the only ones it
// deletes (SQLite deletes such a journal at commit).
std::mutex g_madeMutex;
std::set<std::string, std::less<>> g_made;

// A journal opened READWRITE alone is refused, READWRITE with CREATE is passed on and its name
// kept, and READONLY is passed on without being kept. Files of other kinds are passed on whatever
// their flags.
int guardOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
    const bool journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    // An existing journal opened for writing without being made: SQLite about to play it back.
    if (journal && !(flags & SQLITE_OPEN_READONLY) && !(flags & SQLITE_OPEN_CREATE)) {
        // SQLite calls xClose after a failed open when pMethods is set, so it must be null here,
        // where no file was opened.
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    // The default layer fills the file with its own methods, so later reads and writes of it go to
    // that layer directly and not through this one.
    const int rc = base(vfs)->xOpen(base(vfs), name, file, flags, out);
    if (rc == SQLITE_OK && journal && (flags & SQLITE_OPEN_CREATE) && name) {
        const std::lock_guard lock(g_madeMutex);
        g_made.emplace(name);
    }
    return rc;
}

int guardDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    if (name && std::string_view(name).ends_with("-journal")) {
        const std::lock_guard lock(g_madeMutex);
        const auto made = g_made.find(std::string_view(name));
        if (made == g_made.end())
            return SQLITE_IOERR_DELETE; // another program's journal: SQLite would drop it
        // The name is good for one delete: the journal must be opened with CREATE again before
        // another delete of it is passed on.
        g_made.erase(made);
    }
    return base(vfs)->xDelete(base(vfs), name, syncDir);
}

// Everything else goes to the default layer, with the default layer as its own argument.
int guardAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return base(vfs)->xAccess(base(vfs), name, flags, out);
}
int guardFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return base(vfs)->xFullPathname(base(vfs), name, size, out);
}
void* guardDlOpen(sqlite3_vfs* vfs, const char* name) {
    return base(vfs)->xDlOpen(base(vfs), name);
}
void guardDlError(sqlite3_vfs* vfs, int size, char* out) {
    base(vfs)->xDlError(base(vfs), size, out);
}
void (*guardDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
    return base(vfs)->xDlSym(base(vfs), library, symbol);
}
void guardDlClose(sqlite3_vfs* vfs, void* library) {
    base(vfs)->xDlClose(base(vfs), library);
}
int guardRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return base(vfs)->xRandomness(base(vfs), size, out);
}
int guardSleep(sqlite3_vfs* vfs, int microseconds) {
    return base(vfs)->xSleep(base(vfs), microseconds);
}
int guardCurrentTime(sqlite3_vfs* vfs, double* now) {
    return base(vfs)->xCurrentTime(base(vfs), now);
}
int guardGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return base(vfs)->xGetLastError(base(vfs), size, out);
}
int guardCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return base(vfs)->xCurrentTimeInt64(base(vfs), now);
}
int guardSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return base(vfs)->xSetSystemCall(base(vfs), name, call);
}
sqlite3_syscall_ptr guardGetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return base(vfs)->xGetSystemCall(base(vfs), name);
}
const char* guardNextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return base(vfs)->xNextSystemCall(base(vfs), name);
}

} // namespace

const char* journalGuardVfs() {
    const auto& lib = api();
    if (!lib.sqlite3_vfs_find.resolved() || !lib.sqlite3_vfs_register.resolved())
        return nullptr;
    // Registered once per load of the library (an unloaded library forgets it).
    static std::mutex registering;
    const std::lock_guard lock(registering);
    if (lib.sqlite3_vfs_find(kName))
        return kName;
    sqlite3_vfs* const defaults = lib.sqlite3_vfs_find(nullptr);
    if (!defaults)
        return nullptr;
    g_guard = sqlite3_vfs{};
    // Capped at 3, the newest table layout filled in below: a default layer of version 2 gives 2,
    // one of version 4 gives 3. SQLite reads no field beyond the stated version.
    g_guard.iVersion = defaults->iVersion < 3 ? defaults->iVersion : 3;
    g_guard.szOsFile = defaults->szOsFile;
    g_guard.mxPathname = defaults->mxPathname;
    g_guard.zName = kName;
    g_guard.pAppData = defaults;
    g_guard.xOpen = guardOpen;
    g_guard.xDelete = guardDelete;
    g_guard.xAccess = guardAccess;
    g_guard.xFullPathname = guardFullPathname;
    // An entry the default layer lacks stays null here too, since a forwarding function would call
    // through a null pointer.
    g_guard.xDlOpen = defaults->xDlOpen ? guardDlOpen : nullptr;
    g_guard.xDlError = defaults->xDlError ? guardDlError : nullptr;
    g_guard.xDlSym = defaults->xDlSym ? guardDlSym : nullptr;
    g_guard.xDlClose = defaults->xDlClose ? guardDlClose : nullptr;
    g_guard.xRandomness = guardRandomness;
    g_guard.xSleep = guardSleep;
    g_guard.xCurrentTime = guardCurrentTime;
    g_guard.xGetLastError = defaults->xGetLastError ? guardGetLastError : nullptr;
    if (g_guard.iVersion >= 2)
        g_guard.xCurrentTimeInt64 = defaults->xCurrentTimeInt64 ? guardCurrentTimeInt64 : nullptr;
    if (g_guard.iVersion >= 3) {
        g_guard.xSetSystemCall = defaults->xSetSystemCall ? guardSetSystemCall : nullptr;
        g_guard.xGetSystemCall = defaults->xGetSystemCall ? guardGetSystemCall : nullptr;
        g_guard.xNextSystemCall = defaults->xNextSystemCall ? guardNextSystemCall : nullptr;
    }
    // The 0 leaves the default layer as the default, so only connections opened with this name
    // pass through the guard.
    return lib.sqlite3_vfs_register(&g_guard, 0) == SQLITE_OK ? kName : nullptr;
}

} // namespace blobview
