#include "store/HotJournal.h"

#include "core/FileDescriptor.h"
#include "store/sqlite3dyn.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace blobview {

using sqlite3dyn::api;

namespace {

/// Whether a connection, in this process or another, holds the RESERVED lock (or a higher one)
/// on the database: asked of SQLite's own file layer, which knows the locks of both.
bool writerAtWork(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (api().sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || !file->pMethods->xCheckReservedLock)
        return false;
    int reserved = 0;
    return file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK && reserved != 0;
}

/// The journal's first byte, as SQLite reads it: 0 for a journal whose header was zeroed (or
/// that is empty by now), else the byte; 1 when it cannot be read at all.
unsigned char firstByte(const std::string& journal) {
    const FileDescriptor fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    unsigned char first = 1;
    if (!fd)
        return first;
    const ssize_t n = ::pread(fd.get(), &first, 1, 0);
    return n == 0 ? 0 : n == 1 ? first : 1;
}

} // namespace

std::optional<std::string> hotJournal(sqlite3* db) {
    const char* database = api().sqlite3_db_filename(db, "main");
    if (!database || !*database)
        return std::nullopt; // a temporary database has no journal of its own on disk
    std::string journal = std::string(database) + "-journal";
    struct stat st {};
    if (::stat(journal.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0))
        return std::nullopt;
    if (writerAtWork(db) || firstByte(journal) == 0)
        return std::nullopt;
    return journal;
}

} // namespace blobview
