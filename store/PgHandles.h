#pragma once

#include <libpq-fe.h>
#include <memory>

namespace blobview {

struct TPgConnFinish {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct TPgResultClear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};

/// A libpq connection, finished when it goes.
using TPgConn = std::unique_ptr<PGconn, TPgConnFinish>;
/// A libpq result, cleared when it goes.
using TPgResult = std::unique_ptr<PGresult, TPgResultClear>;

} // namespace blobview
