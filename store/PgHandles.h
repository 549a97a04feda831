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
struct TPgCancelFree {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};

/// A libpq connection, finished when it goes.
using TPgConn = std::unique_ptr<PGconn, TPgConnFinish>;
/// A libpq result, cleared when it goes.
using TPgResult = std::unique_ptr<PGresult, TPgResultClear>;
/// What a request to cancel a connection's statement needs, freed when it goes.
using TPgCancel = std::unique_ptr<PGcancel, TPgCancelFree>;

} // namespace blobview
