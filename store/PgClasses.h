#pragma once

#include "core/ClassRegistry.h"
#include "store/PgConnection.h"

namespace blobview {

/// Registers TPQConnection, TPQTransaction and TPQQuery with the settings of their SQLite
/// siblings (so the one window definition serves both) and `TableName`; every connection made
/// asks `prompt` for a password when the server wants one.
void registerServerClasses(TClassRegistry& registry, TPasswordPrompt prompt = {});

/// The components of the window definition that a server run makes of the server's classes.
inline constexpr std::pair<const char*, const char*> kServerComponents[] = {
    {"SQLite3Connection1", "TPQConnection"},
    {"SQLTransaction1", "TPQTransaction"},
    {"SQLQImageTable", "TPQQuery"},
};

} // namespace blobview
