#pragma once

#include <string>

struct sqlite3;

namespace blobview {

/// One open image database: a use of the client library and the SQLite handle opened with it.
/// However the connection ends (a close that SQLite refuses, an error part way through), the
/// handle goes with this object and the library use is given back exactly once.
class TDatabaseHandle {
public:
    /// Loads the client library or counts one more use of it; EInOutError when it cannot be
    /// loaded (and then nothing is counted).
    explicit TDatabaseHandle(const std::string& libraryName);
    /// Closes a handle still held (SQLite's answer no longer matters), then releases the library.
    ~TDatabaseHandle();
    TDatabaseHandle(const TDatabaseHandle&) = delete;
    TDatabaseHandle& operator=(const TDatabaseHandle&) = delete;

    /// Opens the file `path` names as a plain path (see plainFileName) read-write, creating a
    /// missing file, as sqlite3_open does, through the journal guard (see journalGuardVfs);
    /// then the setting that keeps closing from writing the file. The handle has no mutex of
    /// its own: one thread at a time may use it. Returns the first result code
    /// that is not SQLITE_OK, or SQLITE_OK; errorMessage() tells why it failed.
    int open(const std::string& path);
    /// sqlite3_close; the result code. The handle is kept for errorMessage() when it fails.
    int close();

    sqlite3* get() const { return handle_; }
    /// sqlite3_errmsg for the handle; SQLite's out-of-memory text when open gave no handle.
    std::string errorMessage() const;

private:
    sqlite3* handle_ = nullptr;
};

} // namespace blobview
