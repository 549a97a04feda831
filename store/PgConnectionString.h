#pragma once

#include <string>
#include <string_view>

namespace blobview {

/// Whether a name on the command line is a server's URI ("postgresql://..." or "postgres://...").
bool isServerUri(std::string_view name);

/// Checks a libpq connection string (URI or "host=... dbname=..." keywords): a string libpq
/// cannot read is refused with libpq's reason, and so is one that carries a password, which
/// comes only from ~/.pgpass, PGPASSFILE, PGPASSWORD or the password dialog. Throws
/// EDatabaseError.
void checkConnectionString(const std::string& conninfo);

/// The connection string as it may be shown: host, port, database and user, never a password.
std::string printedConnection(const std::string& conninfo);

} // namespace blobview
