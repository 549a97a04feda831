#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace blobview {

/// The rollback journal of the open database `db` when it is hot: a program stopped part way
/// through writing the database and left the journal for the next connection, which would roll
/// it back into the database file (and delete it) at its first read. Follows SQLite's own rule,
/// on the side of caution: something by the journal's name exists (a regular file only when it
/// has bytes), no connection holds the database's RESERVED lock (a writer still at work keeps
/// its journal), and its first byte is not zero or cannot be read. Empty when there is none.
/// Asked before the first statement, while the connection holds no lock.
std::optional<std::string> hotJournal(sqlite3* db);

} // namespace blobview
