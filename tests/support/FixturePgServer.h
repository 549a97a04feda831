#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

/// A PostgreSQL server of the test's own (tests/support/pgserver.sh): a new cluster in a
/// temporary folder, listening on a Unix socket there only, stopped and removed when this goes.
/// Failing to start is an error, never a skip.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    /// The folder of the cluster and of its socket.
    const std::string& folder() const { return folder_; }
    /// A libpq connection string for the server's database "postgres" as `user`.
    std::string conninfo(const std::string& user = "blobview") const;
    /// The same as a URI (the socket folder in the query part).
    std::string uri(const std::string& user = "blobview") const;
    /// Runs SQL as the superuser (several statements allowed); throws on failure.
    void exec(const std::string& sql) const;
    /// Runs one statement whose parameters $1, $2, ... are the byte strings given, binary.
    void execBytes(const std::string& sql,
                   const std::vector<std::vector<std::uint8_t>>& params) const;
    /// The server's log (every statement it ran) so far.
    std::string log() const;
    /// The number of times `text` stands in the log.
    int logCount(const std::string& text) const;
    /// Ends the server at once, as a crash would; returns when it is gone.
    void kill();

private:
    std::string folder_;
    bool running_ = false;
};

} // namespace fixtures
