/*
 * Runs a PostgreSQL server for tests through a shell script and talks to it with libpq. The
 * constructor keeps the folder path the script prints, and that path then serves as the socket
 * host, the place of server.log and the argument for stop and kill. Each exec() or execBytes()
 * call opens its own connection, so session state such as SET or temporary tables does not last
 * from one call to the next.
 */
#include "support/FixturePgServer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libpq-fe.h>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fixtures {

namespace {

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    // release() hands the pipe over, so the deleter does not close it a second time. The exit
    // status is known only from this pclose, after all output has been read.
    if (pclose(pipe.release()) != 0)
        throw std::runtime_error(command + " failed");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

struct Conn {
    explicit Conn(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn) != CONNECTION_OK)
            throw std::runtime_error(std::string("fixture connection: ") + PQerrorMessage(conn));
    }
    ~Conn() { PQfinish(conn); }
    PGconn* conn;
};

void check(PGresult* result, PGconn* conn, const std::string& sql) {
    const auto status = PQresultStatus(result);
    const std::string error = PQerrorMessage(conn);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("fixture SQL failed: " + sql + ": " + error);
}

} // namespace

PgServer::PgServer() {
    folder_ = run("bash '" PGSERVER_SCRIPT "' start");
    running_ = true;
}

PgServer::~PgServer() {
    std::system(("bash '" PGSERVER_SCRIPT "' stop '" + folder_ + "'").c_str());
}

std::string PgServer::conninfo(const std::string& user) const {
    return "host=" + folder_ + " user=" + user + " dbname=postgres";
}

std::string PgServer::uri(const std::string& user) const {
    // The host part between @ and / stays empty, because a socket path's slashes would end it
    // there.
    return "postgresql://" + user + "@/postgres?host=" + folder_;
}

void PgServer::exec(const std::string& sql) const {
    Conn c(conninfo());
    // PQexec runs several statements as one transaction unless the SQL holds its own BEGIN or
    // COMMIT.
    check(PQexec(c.conn, sql.c_str()), c.conn, sql);
}

void PgServer::execBytes(const std::string& sql,
                         const std::vector<std::vector<std::uint8_t>>& params) const {
    Conn c(conninfo());
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
        values.push_back(reinterpret_cast<const char*>(p.data()));
        lengths.push_back(static_cast<int>(p.size()));
        // Format 1 is binary, so lengths count and zero bytes pass through.
        formats.push_back(1);
    }
    check(PQexecParams(c.conn, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                       lengths.data(), formats.data(), 0),
          c.conn, sql);
}

std::string PgServer::log() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int PgServer::logCount(const std::string& text) const {
    const std::string all = log();
    int count = 0;
    // Stepping by one counts overlapping matches: "aa" stands twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++count;
    return count;
}

void PgServer::kill() {
    run("bash '" PGSERVER_SCRIPT "' kill '" + folder_ + "'");
    running_ = false;
}

} // namespace fixtures
