#pragma once

// The SQLite client library, loaded at run time by name. Only store/ sources include this
// header: it brings in <sqlite3.h> for the declarations, never the library itself.

#include <sqlite3.h>
#include <string>

namespace blobview::sqlite3dyn {

/// The platform's name for the client library.
#if defined(_WIN32)
inline constexpr const char* kLibraryName = "sqlite3.dll";
#elif defined(__APPLE__)
inline constexpr const char* kLibraryName = "libsqlite3.0.dylib";
#else
inline constexpr const char* kLibraryName = "libsqlite3.so.0";
#endif

// Message texts of this unit.
inline constexpr const char* serrloadfailed =
    "Can not load SQLite client library \"%s\". Check your installation.";
inline constexpr const char* serrentrymissing =
    "The SQLite client library \"%s\" does not provide the function %s.";
inline constexpr const char* serrnotloaded =
    "The SQLite client library is not loaded, so %s cannot be called.";

/// Raises the error for an entry point the loaded library does not export (or any entry point
/// while no library is loaded).
[[noreturn]] void missingEntryPoint(const char* name);

/// One entry point of the C API, looked up by its published name. Calling one that is not
/// resolved raises an EInOutError instead of jumping through a null pointer.
template <class Fn> struct TEntryPoint;
template <class R, class... Args> struct TEntryPoint<R (*)(Args...)> {
    const char* name;
    R (*fn)(Args...) = nullptr;

    R operator()(Args... args) const {
        if (!fn)
            missingEntryPoint(name);
        return fn(args...);
    }
    bool resolved() const { return fn != nullptr; }
};

#define BLOBVIEW_SQLITE_ENTRY(f)                                                                   \
    TEntryPoint<decltype(&::f)> f {                                                                \
#f                                                                                         \
    }
/// The entry points the store uses (plus the few the benchmark needs to write its fixtures).
struct TEntryPoints {
    BLOBVIEW_SQLITE_ENTRY(sqlite3_open);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_close);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_exec);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_free);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_errmsg);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_prepare);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_step);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_reset);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_finalize);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_next_stmt);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_count);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_name);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_decltype);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_type);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_int);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_int64);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_double);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_blob);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_bytes);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_text);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_text16);
    BLOBVIEW_SQLITE_ENTRY(sqlite3_column_bytes16);
};
#undef BLOBVIEW_SQLITE_ENTRY

/// Loads the library (first use) or counts one more use of it. Raises EInOutError with
/// serrloadfailed when it cannot be loaded; the use count is then 0. Entry points the library
/// does not export stay unresolved. The connection always passes kLibraryName.
void initialiseSQLite(const std::string& libraryName);
/// Counts one use less; the last release unloads the library.
void releaseSQLite() noexcept;

/// The process-wide table of entry points (all unresolved while nothing is loaded).
const TEntryPoints& api();
int useCount();
/// The name the library was loaded under; empty while it is not loaded.
std::string loadedName();

} // namespace blobview::sqlite3dyn
