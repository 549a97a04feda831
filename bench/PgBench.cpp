// The server's record set against bare libpq loops in the same run, on a server of the
// benchmark's own (tests/support/pgserver.sh): opening (first picture) on 10 and 100 000 rows,
// and walking to the last record of 50 photos of 1 MB against a bare binary FETCH 10 loop.

#include "store/PgConnection.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "support/FixturePgServer.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>
#include <string>

using namespace blobview;

namespace {

fixtures::PgServer& server() {
    static fixtures::PgServer* instance = [] {
        auto* s = new fixtures::PgServer; // stopped by the atexit below
        try {
            s->exec(
                "CREATE TABLE rows10 (id int PRIMARY KEY, pic bytea);"
                "INSERT INTO rows10 SELECT n, decode(repeat('ab', 100), 'hex') "
                "FROM generate_series(1, 10) n;"
                "CREATE TABLE rows100k (id int PRIMARY KEY, pic bytea);"
                "INSERT INTO rows100k SELECT n, decode(repeat('ab', 100), 'hex') "
                "FROM generate_series(1, 100000) n;"
                "CREATE TABLE photos (id int PRIMARY KEY, pic bytea);"
                "ALTER TABLE photos ALTER pic SET STORAGE EXTERNAL;"
                "INSERT INTO photos SELECT n, (SELECT string_agg(decode(md5(n::text || i::text), "
                "'hex'), '') FROM generate_series(1, 65536) i) FROM generate_series(1, 50) n;"
                "ANALYZE");
        } catch (...) {
            delete s; // a failed set-up leaves no server running
            throw;
        }
        std::atexit([] { delete instance; });
        return s;
    }();
    return *instance;
}

const char* tableFor(int rows) {
    return rows == 10 ? "rows10" : rows == 100000 ? "rows100k" : "photos";
}

struct Rig {
    explicit Rig(const std::string& table) : root(std::make_unique<TComponent>()) {
        auto* db = new TPQConnection(root.get());
        auto* transaction = new TPQTransaction(root.get());
        query = new TPQQuery(root.get());
        db->setDatabaseName(server().conninfo());
        db->setTransaction(transaction);
        transaction->setDatabase(db);
        query->setDatabase(db);
        query->setTransaction(transaction);
        query->setTableName(table);
    }
    std::unique_ptr<TComponent> root;
    TPQQuery* query = nullptr;
};

std::size_t pictureSize(const TPQQuery& query) {
    const TFieldValue v = query.value(query.fieldByName("pic"));
    const auto* bytes = std::get_if<TBlobData>(&v);
    return bytes && *bytes ? (*bytes)->size() : 0;
}

void BM_PgOpen(benchmark::State& state) {
    const std::string table = tableFor(int(state.range(0)));
    for (auto _ : state) {
        Rig rig(table);
        rig.query->open();
        benchmark::DoNotOptimize(pictureSize(*rig.query));
    }
}
BENCHMARK(BM_PgOpen)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

/// Bare libpq: connect, begin, declare, fetch one packet in binary and read the first value.
void BM_PgBareOpen(benchmark::State& state) {
    const std::string table = tableFor(int(state.range(0)));
    for (auto _ : state) {
        PGconn* conn = PQconnectdb(server().conninfo().c_str());
        PQclear(PQexec(conn, "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"));
        PQclear(PQexec(conn, ("DECLARE c NO SCROLL CURSOR FOR SELECT * FROM " + table).c_str()));
        PGresult* r =
            PQexecParams(conn, "FETCH 10 FROM c", 0, nullptr, nullptr, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(PQgetlength(r, 0, 1));
        PQclear(r);
        PQclear(PQexec(conn, "ROLLBACK"));
        PQfinish(conn);
    }
}
BENCHMARK(BM_PgBareOpen)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PgLastPhotos(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig("photos");
        rig.query->open();
        rig.query->last();
        if (rig.query->recordCount() != 50)
            throw std::runtime_error("photos: wrong row count");
        benchmark::DoNotOptimize(pictureSize(*rig.query));
    }
}
BENCHMARK(BM_PgLastPhotos)->Unit(benchmark::kMillisecond);

/// Bare libpq: every packet of 10 in binary, each picture's bytes touched once (CRC-free).
void BM_PgBareFetchPhotos(benchmark::State& state) {
    for (auto _ : state) {
        PGconn* conn = PQconnectdb(server().conninfo().c_str());
        PQclear(PQexec(conn, "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"));
        PQclear(PQexec(conn, "DECLARE c NO SCROLL CURSOR FOR SELECT * FROM photos"));
        std::size_t total = 0;
        for (;;) {
            PGresult* r =
                PQexecParams(conn, "FETCH 10 FROM c", 0, nullptr, nullptr, nullptr, nullptr, 1);
            const int n = PQntuples(r);
            for (int i = 0; i < n; ++i)
                total += static_cast<unsigned char>(PQgetvalue(r, i, 1)[0]) + PQgetlength(r, i, 1);
            PQclear(r);
            if (n < 10)
                break;
        }
        benchmark::DoNotOptimize(total);
        PQclear(PQexec(conn, "ROLLBACK"));
        PQfinish(conn);
    }
}
BENCHMARK(BM_PgBareFetchPhotos)->Unit(benchmark::kMillisecond);

} // namespace
