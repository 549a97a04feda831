#pragma once

namespace blobview {

/// The name of a file layer that passes every call on to SQLite's default one, except that it
/// refuses to open an existing rollback journal for playing it back, and to delete a journal it
/// did not make itself for a write transaction of this process. This program never writes a
/// database, so such a playback or delete can only be SQLite rolling back or dropping a journal
/// that another program left: hotJournal refuses those at connect, and this holds even when a
/// journal turns hot after that check (the read then fails). Registered with the loaded client
/// library on first use; null when the library cannot register file layers (then SQLite's default
/// one is used).
const char* journalGuardVfs();

} // namespace blobview
