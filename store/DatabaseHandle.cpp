#include "store/DatabaseHandle.h"

#include "store/DatabasePath.h"
#include "store/JournalGuard.h"
#include "store/sqlite3dyn.h"

namespace blobview {

using sqlite3dyn::api;

TDatabaseHandle::TDatabaseHandle(const std::string& libraryName) {
    sqlite3dyn::initialiseSQLite(libraryName);
}

TDatabaseHandle::~TDatabaseHandle() {
    if (handle_)
        api().sqlite3_close(handle_);
    sqlite3dyn::releaseSQLite();
}

int TDatabaseHandle::open(const std::string& path) {
    // Never a URI nor ":memory:": the name is the file's, exactly as written. The flags are
    // those sqlite3_open passes, without the connection's own mutex: a handle is only ever used
    // by the thread that works the store (workers are handed bytes, never the handle), so the
    // lock SQLite would otherwise take in every call, each column read included, guards nothing.
    const int rc = api().sqlite3_open_v2(
        plainFileName(path).c_str(), &handle_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, journalGuardVfs());
    if (rc != SQLITE_OK)
        return rc;
    // The last connection to close a WAL database would otherwise checkpoint the writer's
    // changes into the main file and delete the -wal file: the file must be left as found.
    return api().sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                   static_cast<int*>(nullptr));
}

int TDatabaseHandle::close() {
    const int rc = api().sqlite3_close(handle_);
    if (rc == SQLITE_OK)
        handle_ = nullptr;
    return rc;
}

std::string TDatabaseHandle::errorMessage() const {
    const char* message = handle_ ? api().sqlite3_errmsg(handle_) : nullptr;
    return message ? message : "out of memory";
}

} // namespace blobview
