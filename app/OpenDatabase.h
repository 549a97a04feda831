#pragma once

#include "app/PictureSource.h"
#include "core/Value.h"

#include <optional>
#include <string>

namespace blobview {

class TForm1;

/// A setting of a component as the window definition "TFORM1" stores it, before anything
/// replaced it for this run (e.g. "SQLQImageTable", "SQL"); none when it stores none.
std::optional<TValue> definedSetting(const std::string& component, const std::string& setting);

/// SQLite would make an empty database of a missing file (through a dangling link, its
/// target): a database named by the user must exist. Throws EDatabaseError "NAME: no such file".
void requireExistingFile(const std::string& path);

/// Closes the database of `window` as the shutdown does (the record set and its edits
/// dropped, the transaction rolled back, the file closed, nothing written), then opens
/// `source` in it: its table, or the definition's query, and its column, or the one the
/// table's layout suggests, or the definition's. An error leaves the window empty (no
/// database open) and travels on.
void openInWindow(TForm1& window, const TPictureSource& source);

} // namespace blobview
