// The server's record set against bare libpq loops in the same run, on a server of the
// benchmark's own (tests/support/pgserver.sh): opening (first picture) on 10 and 100 000 rows,
// walking to the last record of 50 photos of 1 MB against a bare binary FETCH 10 loop, and on
// photos of 5 MB (500 of them; BLOBVIEW_BENCH_PHOTOS=n for fewer) blobview-export against a bare
// binary-cursor loop writing the files plainly, and the peak memory after Last; and Next with
// decoding ahead inside and across packets, on the server and on a SQLite file of the same photos.

#include "bench/BenchPictures.h"
#include "store/PgClasses.h"
#include "store/PgConnection.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "store/SQLQuery.h"
#include "support/FixtureMemory.h"
#include "support/FixturePgServer.h"
#include "tools/export/PictureExporter.h"
#include "view/ViewHarness.h"
#include "view/ViewPicture.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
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

namespace {

// Next with decoding ahead, inside a packet (record 5 to 6) and across one (record 10 to 11,
// the first row of the second FETCH), on a server table and on a SQLite file of the same photos,
// against one decode of the photo for the view in the same benchmark. Each Next is taken from a
// fresh open after the packet sent for ahead has come in and the pictures around the record are
// decoded, as at a person's pace.

constexpr int kNextPhotos = 20;
const TPaintTarget kNextView{QSize(639, 480), 1, true};

/// The benchmark photo with a comment naming the row right after its start: every row holds
/// bytes of its own (a decode made ahead is found only for the very same bytes), and all decode
/// alike.
fixtures::Bytes numberedPhoto(int row) {
    const fixtures::Bytes& photo = bench::photo();
    const std::string text = "row " + std::to_string(row);
    const std::size_t length = text.size() + 2;
    std::string comment = {char(0xFF), char(0xFE), char(length >> 8), char(length & 255)};
    comment += text;
    fixtures::Bytes bytes = photo;
    bytes.insert(bytes.begin() + 2, comment.begin(), comment.end()); // after the SOI marker
    return bytes;
}

std::string quotedInDefinition(const std::string& text) {
    std::string quoted;
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted;
}

/// The window of the view harness on the server table "nextphotos", made once.
std::string serverPhotosDefinition() {
    static const bool made = [] {
        server().exec("CREATE TABLE nextphotos (keyimage int PRIMARY KEY, imagetype int, "
                      "\"ImageData\" bytea); ALTER TABLE nextphotos ALTER \"ImageData\" SET "
                      "STORAGE EXTERNAL");
        for (int row = 1; row <= kNextPhotos; ++row)
            server().execBytes("INSERT INTO nextphotos VALUES (" + std::to_string(row) + ", 0, $1)",
                               {numberedPhoto(row)});
        server().exec("ANALYZE nextphotos");
        return true;
    }();
    (void)made;
    return "Form1: TTestForm {\n  Width = 666\n  Height = 552\n"
           "  DBImage1: TDBImage { Left = 8 Height = 480 Top = 56 Width = 639 DataField = "
           "\"ImageData\" DataSource = DataSource1 Stretch = True }\n"
           "  DBNavigator1: TDBNavigator { Left = 8 Height = 41 Top = 8 Width = 505 "
           "BevelOuter = bvNone DataSource = DataSource1 }\n"
           "  DataSource1: TDataSource { DataSet = SQLQImageTable }\n"
           "  PQConnection1: TPQConnection { Connected = True DatabaseName = \"" +
           quotedInDefinition(server().conninfo()) +
           "\" Transaction = PQTransaction1 }\n"
           "  SQLQImageTable: TPQQuery { Active = True Database = PQConnection1 "
           "Transaction = PQTransaction1 TableName = \"nextphotos\" }\n"
           "  PQTransaction1: TPQTransaction { Active = True Database = PQConnection1 }\n"
           "}\n";
}

/// The same photos in a SQLite file, made once.
std::string filePhotosDefinition() {
    static const fixtures::TempDir dir;
    static const std::filesystem::path path = [] {
        std::vector<fixtures::ImageRow> rows;
        for (int row = 1; row <= kNextPhotos; ++row)
            rows.push_back({row, 0, numberedPhoto(row)});
        fixtures::writeImageDatabase(dir / "photos.db", rows);
        return dir / "photos.db";
    }();
    return harness::definitionFor(path);
}

/// The view harness's window, its classes with the server's.
struct PhotoWindow {
    harness::TTestForm form;
    explicit PhotoWindow(const std::string& definition) {
        TClassRegistry classes = harness::registry();
        registerServerClasses(classes);
        readComponent(form, parseDefinition(definition), classes);
    }
    TDataSet& dataSet() { return dynamic_cast<TDataSet&>(*form.findComponent("SQLQImageTable")); }
    TDBImage& image() { return dynamic_cast<TDBImage&>(*form.findComponent("DBImage1")); }
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void nextWithDecodingAhead(benchmark::State& state, const std::string& definition, int from,
                           bool stepAhead = true) {
    PhotoWindow window(definition);
    window.image().setPrefetch(true);
    window.form.show();
    TDataSet& ds = window.dataSet();
    const auto* server = dynamic_cast<const TPQQuery*>(&ds);
    auto* file = dynamic_cast<TSQLQuery*>(&ds);
    if (file)
        file->setStepAhead(stepAhead);
    const auto settle = [&] {
        // As at a person's pace: the packet fetched ahead has come in before the click, and the
        // rows of the next packet on a file are stepped to.
        while (server && server->fetchingAhead() && !server->fetchedAheadIn())
            std::this_thread::yield();
        while (file && file->steppingAhead())
            QApplication::processEvents();
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            window.image().prefetcher().waitUntilIdle();
        }
    };
    std::vector<double> decodes;
    const auto shown = std::make_shared<const TPictureBytes>(numberedPhoto(from + 1));
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const TViewPicture picture = decodeForView(shown, kNextView);
        decodes.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        benchmark::DoNotOptimize(picture.painted.constBits());
    }
    std::vector<double> nexts;
    for (auto _ : state) {
        ds.close();
        ds.open();
        while (ds.recNo() < from)
            ds.next();
        settle();
        const auto start = std::chrono::steady_clock::now();
        ds.next();
        window.image().repaint();
        const double took = milliseconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took / 1000);
        nexts.push_back(took);
        if (ds.recNo() != from + 1 || ds.recordCount() != (from < 10 ? 10 : 20))
            state.SkipWithError("Next did not reach the record wanted");
    }
    const double decode = medianOf(decodes);
    const double least = *std::min_element(nexts.begin(), nexts.end());
    state.counters["decode_ms"] = decode;
    state.counters["next_median_ms"] = medianOf(nexts);
    state.counters["next_min_ms"] = least;
    state.counters["ratio_median"] = medianOf(nexts) / decode;
    state.counters["ratio_min"] = least / decode;
    state.counters["decodes_in_view"] = window.image().decodesInView();
}

void BM_NextDecodedAhead_File(benchmark::State& state) {
    nextWithDecodingAhead(state, filePhotosDefinition(), int(state.range(0)));
}
/// The same without the rows of the next packet stepped to before the click, as before.
void BM_NextDecodedAhead_FileNoStepAhead(benchmark::State& state) {
    nextWithDecodingAhead(state, filePhotosDefinition(), int(state.range(0)), false);
}
void BM_NextDecodedAhead_Server(benchmark::State& state) {
    nextWithDecodingAhead(state, serverPhotosDefinition(), int(state.range(0)));
}
void insideAndAcross(benchmark::internal::Benchmark* b) {
    b->ArgName("from")->Arg(5)->Arg(10)->Iterations(15)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}
BENCHMARK(BM_NextDecodedAhead_File)->Apply(insideAndAcross);
BENCHMARK(BM_NextDecodedAhead_FileNoStepAhead)->Apply(insideAndAcross);
BENCHMARK(BM_NextDecodedAhead_Server)->Apply(insideAndAcross);

/// Bare libpq: the second "FETCH 10" of those photos in binary, which Next across a packet on
/// the server waits for before its picture can be decoded.
void BM_NextBareSecondFetch_Server(benchmark::State& state) {
    serverPhotosDefinition();
    PGconn* conn = PQconnectdb(server().conninfo().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PQclear(PQexec(conn, "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"));
        PQclear(PQexec(conn, "DECLARE c NO SCROLL CURSOR FOR SELECT * FROM nextphotos"));
        PQclear(PQexecParams(conn, "FETCH 10 FROM c", 0, nullptr, nullptr, nullptr, nullptr, 1));
        state.ResumeTiming();
        PGresult* r =
            PQexecParams(conn, "FETCH 10 FROM c", 0, nullptr, nullptr, nullptr, nullptr, 1);
        bytes = 0;
        for (int i = 0; i < PQntuples(r); ++i)
            bytes += std::size_t(PQgetlength(r, i, 2));
        PQclear(r);
        state.PauseTiming();
        PQclear(PQexec(conn, "ROLLBACK"));
        state.ResumeTiming();
    }
    PQfinish(conn);
    state.counters["packet_MB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_NextBareSecondFetch_Server)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace
