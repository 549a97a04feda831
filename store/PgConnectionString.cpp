/*
 * Checks libpq connection strings and prints them for display. Both jobs read the string through
 * one parser, which turns libpq's refusal into an EDatabaseError; the check lets that error travel
 * on, while the printing swallows it and falls back to a neutral word.
 */
#include "store/PgConnectionString.h"

#include "core/Errors.h"
#include "store/pgconst.h"

#include <libpq-fe.h>
#include <memory>

namespace blobview {

namespace {

struct TOptionsFree {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using TOptions = std::unique_ptr<PQconninfoOption, TOptionsFree>;

TOptions parse(const std::string& conninfo) {
    char* error = nullptr;
    TOptions options(PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
        // The reason is copied before PQfreemem releases it; libpq leaves it null when memory ran
        // out.
        std::string message = error ? error : "out of memory";
        PQfreemem(error);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        throw EDatabaseError(pgconst::sbadconninfo + message);
    }
    return options;
}

} // namespace

bool isServerUri(std::string_view name) {
    return name.starts_with("postgresql://") || name.starts_with("postgres://");
}

void checkConnectionString(const std::string& conninfo) {
    const TOptions options = parse(conninfo);
    // An option the string does not set has a null value here, as PQconninfoParse fills in no
    // defaults, so a password from PGPASSWORD does not trip this test.
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val)
            throw EDatabaseError(pgconst::spasswordgiven);
}

std::string printedConnection(const std::string& conninfo) {
    TOptions options;
    try {
        options = parse(conninfo);
    } catch (const EDatabaseError&) {
        // An unreadable string may still hold a password, so none of it is shown.
        return "server";
    }
    std::string user, host, port, dbname;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val)
            continue;
        const std::string_view key = o->keyword;
        if (key == "user")
            user = o->val;
        else if (key == "host")
            host = o->val;
        else if (key == "port")
            port = o->val;
        else if (key == "dbname")
            dbname = o->val;
    }
    // User "ann", host "db", port "5433" and database "pics" give "ann@db:5433/pics".
    std::string text = user.empty() ? "" : user + "@";
    text += host.empty() ? "localhost" : host;
    if (!port.empty())
        text += ":" + port;
    return text + "/" + dbname;
}

} // namespace blobview
