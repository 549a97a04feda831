#pragma once

// The SQLite client library, loaded at run time by name. The store's sources and the benchmark
// (which writes its fixtures through the same library) include this header; it brings in
// <sqlite3.h> for the declarations, never the library itself.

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
/// The same for a function that takes a variable argument list (sqlite3_db_config).
template <class R, class... Args> struct TEntryPoint<R (*)(Args..., ...)> {
    const char* name;
    R (*fn)(Args..., ...) = nullptr;

    template <class... More> R operator()(Args... args, More... more) const {
        if (!fn)
            missingEntryPoint(name);
        return fn(args..., more...);
    }
    bool resolved() const { return fn != nullptr; }
};

// The entry points the store uses (plus the few the benchmark needs to write its fixtures),
// listed once: the table of entry points and the loader's lookups are both made from this list.
#define BLOBVIEW_SQLITE_ENTRY_POINTS(X)                                                            \
    X(sqlite3_open_v2)                                                                             \
    X(sqlite3_vfs_find)                                                                            \
    X(sqlite3_vfs_register)                                                                        \
    X(sqlite3_close)                                                                               \
    X(sqlite3_db_config)                                                                           \
    X(sqlite3_exec)                                                                                \
    X(sqlite3_free)                                                                                \
    X(sqlite3_errmsg)                                                                              \
    X(sqlite3_file_control)                                                                        \
    X(sqlite3_db_filename)                                                                         \
    X(sqlite3_prepare)                                                                             \
    X(sqlite3_step)                                                                                \
    X(sqlite3_reset)                                                                               \
    X(sqlite3_finalize)                                                                            \
    X(sqlite3_bind_int64)                                                                          \
    X(sqlite3_bind_double)                                                                         \
    X(sqlite3_bind_text)                                                                           \
    X(sqlite3_bind_blob)                                                                           \
    X(sqlite3_column_count)                                                                        \
    X(sqlite3_column_name)                                                                         \
    X(sqlite3_column_decltype)                                                                     \
    X(sqlite3_column_type)                                                                         \
    X(sqlite3_column_int)                                                                          \
    X(sqlite3_column_int64)                                                                        \
    X(sqlite3_column_double)                                                                       \
    X(sqlite3_column_blob)                                                                         \
    X(sqlite3_column_bytes)                                                                        \
    X(sqlite3_column_text)                                                                         \
    X(sqlite3_column_text16)                                                                       \
    X(sqlite3_column_bytes16)                                                                      \
    X(sqlite3_column_database_name)                                                                \
    X(sqlite3_column_table_name)                                                                   \
    X(sqlite3_column_origin_name)                                                                  \
    X(sqlite3_column_value)                                                                        \
    X(sqlite3_value_type)                                                                          \
    X(sqlite3_value_int)                                                                           \
    X(sqlite3_value_int64)                                                                         \
    X(sqlite3_value_double)                                                                        \
    X(sqlite3_value_blob)                                                                          \
    X(sqlite3_value_bytes)                                                                         \
    X(sqlite3_value_text16)                                                                        \
    X(sqlite3_blob_open)                                                                           \
    X(sqlite3_blob_bytes)                                                                          \
    X(sqlite3_blob_read)                                                                           \
    X(sqlite3_blob_close)

#define BLOBVIEW_SQLITE_DECLARE(f) TEntryPoint<decltype(&::f)> f{#f};
#define BLOBVIEW_SQLITE_VISIT(f) visit(f);
struct TEntryPoints {
    BLOBVIEW_SQLITE_ENTRY_POINTS(BLOBVIEW_SQLITE_DECLARE)

    /// Calls `visit` with every entry point, in the order of the list.
    template <class Visit> void forEach(Visit&& visit) {
        BLOBVIEW_SQLITE_ENTRY_POINTS(BLOBVIEW_SQLITE_VISIT)
    }
    template <class Visit> void forEach(Visit&& visit) const {
        BLOBVIEW_SQLITE_ENTRY_POINTS(BLOBVIEW_SQLITE_VISIT)
    }
};
#undef BLOBVIEW_SQLITE_VISIT
#undef BLOBVIEW_SQLITE_DECLARE
#undef BLOBVIEW_SQLITE_ENTRY_POINTS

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
