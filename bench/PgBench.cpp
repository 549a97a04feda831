// The server's record set against bare libpq loops in the same run, on a server of the
// benchmark's own (tests/support/pgserver.sh): opening (first picture) on 10 and 100 000 rows,
// walking to the last record of 50 photos of 1 MB against a bare binary FETCH 10 loop, and on
// photos of 5 MB (500 of them; BLOBVIEW_BENCH_PHOTOS=n for fewer) blobview-export against a bare
// binary-cursor loop writing the files plainly, and the peak memory after Last.

#include "store/PgConnection.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "support/FixtureMemory.h"
#include "support/FixturePgServer.h"
#include "tools/export/PictureExporter.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

/// The table of the benchmark's argument (the server is started and filled first, untimed).
const char* tableFor(int rows) {
    server();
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
void repeated(benchmark::internal::Benchmark* b) {
    b->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(30);
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
BENCHMARK(BM_PgOpen)->Apply(repeated);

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
BENCHMARK(BM_PgBareOpen)->Apply(repeated);

void BM_PgLastPhotos(benchmark::State& state) {
    server();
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
    server();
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

namespace {

namespace fs = std::filesystem;

int photoCount() {
    const char* count = std::getenv("BLOBVIEW_BENCH_PHOTOS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 500;
}

/// "photos5m": photos of 5 MB, each JPEG-signed and numbered, stored uncompressed; made once.
const char* bigPhotos() {
    static const bool made = [] {
        server().exec("CREATE TABLE photos5m (id int PRIMARY KEY, pic bytea);"
                      "ALTER TABLE photos5m ALTER pic SET STORAGE EXTERNAL;"
                      "CREATE TEMP TABLE base AS SELECT string_agg(decode(md5(i::text), 'hex'), "
                      "'') AS b FROM generate_series(1, 327680) i;"
                      "INSERT INTO photos5m SELECT n, decode('ffd8ffe0', 'hex') || int4send(n) "
                      "|| substring((SELECT b FROM base) from 9) FROM generate_series(1, " +
                      std::to_string(photoCount()) + ") n; ANALYZE photos5m");
        return true;
    }();
    return made ? "photos5m" : nullptr;
}

/// A folder of this run, emptied for each export and removed at exit.
fs::path freshFolder() {
    static const struct Folder {
        fs::path path =
            fs::temp_directory_path() / ("blobview-pgexport-" + std::to_string(::getpid()));
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    fs::remove_all(folder.path);
    fs::create_directories(folder.path);
    return folder.path;
}

void writeFile(const fs::path& path, const char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += std::size_t(n);
    }
    ::close(fd);
}

void once(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_PgExportTool(benchmark::State& state) {
    const std::string table = bigPhotos();
    keepFreedPictureMemory(); // as the tool's main does
    for (auto _ : state) {
        state.PauseTiming();
        TExportCommand command;
        command.server = server().conninfo();
        command.database = *command.server;
        command.table = table;
        command.folder = freshFolder().string();
        state.ResumeTiming();
        if (exportPictures(command, {}).written != std::size_t(photoCount()))
            state.SkipWithError("not every picture was written");
    }
}
BENCHMARK(BM_PgExportTool)->Apply(once);

/// Bare libpq: a binary cursor fetched 10 rows at a time, each picture written to N.jpg.
void BM_PgBareExport(benchmark::State& state) {
    const std::string table = bigPhotos();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshFolder();
        state.ResumeTiming();
        PGconn* conn = PQconnectdb(server().conninfo().c_str());
        PQclear(PQexec(conn, "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"));
        PQclear(PQexec(conn, ("DECLARE c NO SCROLL CURSOR FOR SELECT * FROM " + table).c_str()));
        int number = 0;
        for (;;) {
            PGresult* r =
                PQexecParams(conn, "FETCH 10 FROM c", 0, nullptr, nullptr, nullptr, nullptr, 1);
            const int n = PQntuples(r);
            for (int i = 0; i < n; ++i)
                writeFile(out / (std::to_string(++number) + ".jpg"), PQgetvalue(r, i, 1),
                          std::size_t(PQgetlength(r, i, 1)));
            PQclear(r);
            if (n < 10)
                break;
        }
        PQclear(PQexec(conn, "ROLLBACK"));
        PQfinish(conn);
        if (number != photoCount())
            state.SkipWithError("not every picture was written");
    }
}
BENCHMARK(BM_PgBareExport)->Apply(once);

/// Runs `work` in a forked process that starts with the heap given back to the system, and
/// gives how far its resident memory rose above where it started (what earlier benchmarks of
/// this process freed would otherwise be reused unseen).
std::uint64_t peakInFreshProcess(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);
        std::uint64_t peak = 0;
        bool ok = true;
        try {
            peak = fixtures::peakMemoryGrowth(work);
        } catch (...) {
            ok = false;
        }
        ok = ok && ::write(fds[1], &peak, sizeof peak) == sizeof peak;
        ::_exit(ok ? 0 : 1); // no destructors: the parent owns the server
    }
    ::close(fds[1]);
    std::uint64_t peak = 0;
    const bool read = ::read(fds[0], &peak, sizeof peak) == sizeof peak;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured process failed");
    return peak;
}

/// The peak resident memory of open and Last on the photos, above where it stood, against the
/// picture budget (MB, the argument).
void BM_PgLastMemory(benchmark::State& state) {
    const std::string table = bigPhotos();
    const std::size_t budget = std::size_t(state.range(0)) << 20;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        peak = peakInFreshProcess([&] {
            Rig rig(table);
            rig.query->setBlobBudget(budget);
            rig.query->open();
            rig.query->last();
            if (rig.query->recordCount() != photoCount())
                throw std::runtime_error("photos5m: wrong row count");
            benchmark::DoNotOptimize(pictureSize(*rig.query));
        });
    }
    state.counters["peak_MB"] = double(peak) / (1 << 20);
    state.counters["budget_MB"] = double(state.range(0));
}
BENCHMARK(BM_PgLastMemory)
    ->Arg(256)
    ->Arg(32)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
