#pragma once

namespace blobview {

/// The name of a file layer that passes every call on to SQLite's default one, except that it
/// never opens a rollback journal for writing and never deletes one. This program never writes
/// a database, so the only such open or delete is SQLite rolling back or dropping a journal
/// that another program left (hotJournal refuses those at connect; this holds even when the
/// journal turns hot after that check). Registered with the loaded client library on first use;
/// null when the library cannot register file layers (then SQLite's default one is used).
const char* journalGuardVfs();

} // namespace blobview
