// Record set speed and memory: moving next through a large table (the cost of a move must not
// grow with the position), last over growing tables (linear), the memory held after last, and,
// each against a bare loop of sqlite3_step measured in the same run: last over large photos and
// one huge picture (time and peak resident memory, in fresh processes, with picture bytes kept
// for every row as before and left in the table), opening, deleting every record, and last on
// small rows (also against a loop that keeps every row in a vector).

#include "store/DataSource.h"
#include "store/DatabaseHandle.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "store/sqlite3dyn.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace blobview;

namespace {

/// The fixture databases, written once into a temporary folder that goes at exit.
class Fixtures {
public:
    static Fixtures& instance() {
        static Fixtures fixtures;
        return fixtures;
    }

    /// A database of `rows` records whose pictures are `pictureBytes` random bytes.
    std::string database(int rows, int pictureBytes) {
        const auto key = std::make_pair(rows, pictureBytes);
        if (auto it = made_.find(key); it != made_.end())
            return it->second;
        const auto path =
            dir_ / ("images-" + std::to_string(rows) + "x" + std::to_string(pictureBytes) + ".mjf");
        write(path.string(), rows, pictureBytes);
        return made_[key] = path.string();
    }

    /// A database whose first picture is `hugeBytes` random bytes, followed by `smallRows`
    /// pictures of 10 bytes.
    std::string hugeFirst(int hugeBytes, int smallRows) {
        const auto key = std::make_pair(-smallRows, hugeBytes);
        if (auto it = made_.find(key); it != made_.end())
            return it->second;
        const auto path =
            dir_ / ("huge-" + std::to_string(hugeBytes) + "+" + std::to_string(smallRows) + ".mjf");
        write(path.string(), 1, hugeBytes);
        if (smallRows > 0)
            exec(path.string(),
                 "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n "
                 "WHERE i < " +
                     std::to_string(smallRows + 1) +
                     ") INSERT INTO tblImageData SELECT i, 1, randomblob(10) FROM n;");
        return made_[key] = path.string();
    }

    /// A database of `smallRows` pictures of 10 bytes but for the tenth, the last of the first
    /// packet, of `hugeBytes` random bytes.
    std::string hugeTenth(int hugeBytes, int smallRows) {
        const auto key = std::make_pair(-1000 - smallRows, hugeBytes);
        if (auto it = made_.find(key); it != made_.end())
            return it->second;
        const auto path = dir_ / ("tenth-" + std::to_string(hugeBytes) + "+" +
                                  std::to_string(smallRows) + ".mjf");
        write(path.string(), smallRows, 10);
        exec(path.string(), "UPDATE tblImageData SET ImageData = randomblob(" +
                                std::to_string(hugeBytes) + ") WHERE keyImage = 10;");
        return made_[key] = path.string();
    }

private:
    Fixtures() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("blobview-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~Fixtures() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Written through the client library the store loads; the bench links no SQLite of its own.
    static void write(const std::string& path, int rows, int pictureBytes) {
        exec(path, "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, "
                   "ImageData BLOB);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) +
                       ") INSERT INTO tblImageData SELECT i, 1, randomblob(" +
                       std::to_string(pictureBytes) + ") FROM n;");
    }

    static void exec(const std::string& path, const std::string& sql) {
        TDatabaseHandle db(sqlite3dyn::kLibraryName);
        if (db.open(path) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path + ": " + db.errorMessage());
        const auto& api = sqlite3dyn::api();
        char* error = nullptr;
        const int rc = api.sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        api.sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw std::runtime_error("cannot fill " + path + ": " + message);
        if (db.close() != SQLITE_OK)
            throw std::runtime_error("cannot close " + path + ": " + db.errorMessage());
    }

    std::filesystem::path dir_;
    std::map<std::pair<int, int>, std::string> made_;
};

/// The store as the main window holds it, with one control that reads the picture of every
/// record it is told about (as the picture view does, without decoding).
struct Store {
    explicit Store(const std::string& path, bool readBlobsOnDemand = true)
        : link([this](TDataEvent event, TField*) {
              if (event == TDataEvent::CurrentMoved || event == TDataEvent::DataSetChanged ||
                  event == TDataEvent::Opened)
                  if (auto stream = query.createBlobStream(query.fieldByName("ImageData")))
                      benchmark::DoNotOptimize(stream->size());
          }) {
        connection.setName("SQLite3Connection1");
        query.setName("SQLQImageTable");
        transaction.setName("SQLTransaction1");
        connection.setDatabaseName(path);
        transaction.setDatabase(&connection);
        query.setDatabase(&connection);
        query.setTransaction(&transaction);
        query.setSQL({"Select * from tblImageData"});
        query.setReadBlobsOnDemand(readBlobsOnDemand);
        source.setDataSet(&query);
        link.setDataSource(&source);
        query.open();
    }

    TSQLite3Connection connection;
    TSQLTransaction transaction;
    TSQLQuery query;
    TDataSource source;
    TDataLink link;
};

// 1000 moves next, starting at the record number given; a fresh record set each time, so the
// moves fetch their packets as they would for the user.
void BM_NextFromPosition(benchmark::State& state) {
    const std::string path = Fixtures::instance().database(10000, 100);
    const int start = static_cast<int>(state.range(0));
    constexpr int kMoves = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>(path);
        while (store->query.recNo() < start)
            store->query.next();
        state.ResumeTiming();
        for (int i = 0; i < kMoves; ++i)
            store->query.next();
        state.PauseTiming();
        if (store->query.recNo() != start + kMoves)
            state.SkipWithError("did not reach the expected record");
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMoves);
    state.SetLabel("moves from record " + std::to_string(start));
}
BENCHMARK(BM_NextFromPosition)
    ->Arg(1)
    ->Arg(3000)
    ->Arg(6000)
    ->Arg(9000)
    ->Unit(benchmark::kMicrosecond);

// Last fetches every packet; its cost grows with the number of records, linearly.
void BM_Last(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, 100);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>(path);
        state.ResumeTiming();
        store->query.last();
        state.PauseTiming();
        if (store->query.recordCount() != rows)
            state.SkipWithError("not every record was fetched");
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetComplexityN(rows);
}
BENCHMARK(BM_Last)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// What last leaves in memory, by the record set's own count of the value bytes it holds, not
// the process's resident size: that one depends on the order of the benchmarks and on what
// the allocator kept from earlier runs, and can come out negative.
void BM_MemoryAfterLast(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    constexpr int kPictureBytes = 1000;
    const std::string path = Fixtures::instance().database(rows, kPictureBytes);
    double held = 0, afterClose = 0;
    for (auto _ : state) {
        auto store = std::make_unique<Store>(path);
        store->query.last();
        held = static_cast<double>(store->query.valueBytesHeld());
        store->query.close();
        afterClose = static_cast<double>(store->query.valueBytesHeld());
        store.reset();
    }
    state.counters["picture_bytes_held"] = held;
    state.counters["picture_bytes_per_record"] = held / rows;
    state.counters["bytes_held_after_close"] = afterClose;
}
BENCHMARK(BM_MemoryAfterLast)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- against the bare library ---------------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    double kib = 0;
    while (status >> name) {
        if (name == key + ":") {
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

/// What one run of a piece of work cost in a process of its own.
struct Run {
    double seconds = 0;
    double peakGrowth = 0; ///< peak resident memory during the work, above where it started
    double marked = 0;     ///< seconds of a part of the work that it measured itself
};

/// Runs `work` in a forked process whose peak resident memory is reset before it starts, so
/// nothing the benchmark itself holds or held earlier is counted. A `work` that takes the run
/// may set its `marked` time.
template <class Work> Run inFreshProcess(Work&& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        ::close(pipeFds[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // peak resident memory := current
        Run run;
        const double start = statusBytes("VmRSS");
        const auto begin = std::chrono::steady_clock::now();
        bool ok = true;
        try {
            if constexpr (std::is_invocable_v<Work, Run&>)
                work(run);
            else
                work();
        } catch (...) {
            ok = false;
        }
        run.seconds = secondsSince(begin);
        run.peakGrowth = statusBytes("VmHWM") - start;
        if (ok && ::write(pipeFds[1], &run, sizeof run) != sizeof run)
            ok = false;
        ::_exit(ok ? 0 : 1); // no destructors: the parent owns the fixtures
    }
    ::close(pipeFds[1]);
    Run run;
    const bool read = ::read(pipeFds[0], &run, sizeof run) == sizeof run;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured process failed");
    return run;
}

/// The record set's query over `path`, stepped while `more()` says so, `row(statement)` for
/// each row it gives.
template <class More, class Row> void stepQuery(const std::string& path, More more, Row row) {
    TDatabaseHandle db(sqlite3dyn::kLibraryName);
    if (db.open(path) != SQLITE_OK)
        throw std::runtime_error(db.errorMessage());
    const auto& api = sqlite3dyn::api();
    sqlite3_stmt* prepared = nullptr;
    const std::string sql = "Select * from tblImageData";
    if (api.sqlite3_prepare(db.get(), sql.c_str(), int(sql.size()), &prepared, nullptr) != 0)
        throw std::runtime_error(db.errorMessage());
    const auto finalize = [&api](sqlite3_stmt* statement) { api.sqlite3_finalize(statement); };
    const std::unique_ptr<sqlite3_stmt, decltype(finalize)> statement(prepared, finalize);
    while (more() && api.sqlite3_step(statement.get()) == SQLITE_ROW)
        row(statement.get());
}

/// The bare library: the record set's query stepped to its end, no column read.
void stepLoop(const std::string& path, int limit = -1) {
    int rows = 0;
    stepQuery(
        path, [&] { return limit < 0 || rows < limit; }, [&](sqlite3_stmt*) { ++rows; });
    benchmark::DoNotOptimize(rows);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

/// Samples of the kept-bytes and left-in-table record set next to the bare loop's, taken in
/// turns; reported as ratios to the bare loop, median and minimum.
struct Comparison {
    std::vector<double> bare, before, after;
    void report(benchmark::State& state, const std::string& what) const {
        std::vector<double> beforeRatio, afterRatio;
        for (std::size_t i = 0; i < bare.size(); ++i) {
            beforeRatio.push_back(before[i] / bare[i]);
            afterRatio.push_back(after[i] / bare[i]);
        }
        state.counters[what + "_bare_median"] = median(bare);
        state.counters[what + "_kept_x_median"] = median(beforeRatio);
        state.counters[what + "_kept_x_min"] = minimum(beforeRatio);
        state.counters[what + "_left_x_median"] = median(afterRatio);
        state.counters[what + "_left_x_min"] = minimum(afterRatio);
    }
};

/// The store doing `work` on a fresh record set, in turns with the bare loop, once with the
/// bytes of every row kept and once left in the table, each in a process of its own: time and
/// peak resident memory, as ratios to the bare loop.
template <class Work>
void compareInFreshProcesses(benchmark::State& state, const std::string& path, Work&& work) {
    Comparison time, memory;
    const auto run = [&](bool onDemand) {
        return inFreshProcess([&] {
            Store store(path, onDemand);
            work(store.query);
        });
    };
    for (auto _ : state) {
        const Run bare = inFreshProcess([&] { stepLoop(path); });
        const Run before = run(false);
        const Run after = run(true);
        time.bare.push_back(bare.seconds);
        time.before.push_back(before.seconds);
        time.after.push_back(after.seconds);
        memory.bare.push_back(bare.peakGrowth);
        memory.before.push_back(before.peakGrowth);
        memory.after.push_back(after.peakGrowth);
        state.SetIterationTime(after.seconds);
    }
    time.report(state, "time");
    memory.report(state, "peak");
    state.counters["peak_left_MiB_median"] = median(memory.after) / (1 << 20);
    state.counters["peak_kept_MiB_median"] = median(memory.before) / (1 << 20);
}

// Last on large photos (the view reads the last one). Arguments: records, bytes per picture.
void BM_LastOnPhotos(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, static_cast<int>(state.range(1)));
    compareInFreshProcesses(state, path, [&](TSQLQuery& query) {
        query.last();
        if (query.recordCount() != rows)
            throw std::runtime_error("not every record was fetched");
    });
}
BENCHMARK(BM_LastOnPhotos)
    ->Args({500, 5 << 20})
    ->Args({100, 5 << 20})
    ->Args({1, 512 << 20}) // one huge picture: held once
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One huge picture (BLOBVIEW_BENCH_HUGE_MB, 950 by default), with or without small rows in its
// packet after it: peak resident memory as a multiple of the field's size, the record set
// showing it (the first record, shown at open) against the bare loop stepping over it. Arguments:
// small rows after the huge one.
int hugeBytes() {
    const char* mib = std::getenv("BLOBVIEW_BENCH_HUGE_MB");
    return (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 950) << 20;
}
void BM_HugeField(benchmark::State& state) {
    const int bytes = hugeBytes();
    const std::string path = Fixtures::instance().hugeFirst(bytes, int(state.range(0)));
    std::vector<double> bare, store, seconds;
    for (auto _ : state) {
        bare.push_back(inFreshProcess([&] { stepLoop(path); }).peakGrowth / bytes);
        const Run run = inFreshProcess([&] {
            Store shown(path);
            shown.query.last();
        });
        store.push_back(run.peakGrowth / bytes);
        seconds.push_back(run.seconds);
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_x_field_median"] = median(store);
    state.counters["peak_x_field_min"] = minimum(store);
    state.counters["bare_peak_x_field_median"] = median(bare);
    state.counters["field_MiB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_HugeField)
    ->Arg(0)
    ->Arg(15)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The huge picture last in its packet, with rows after it: each record shown moving next from
// the first to the tenth at a person's pace (the window idle between moves), then Next to the
// eleventh, the next packet's first. Peak resident memory as a multiple of the field's size and
// the time of that last Next, with the next packet's rows stepped to while idle and without,
// against the bare loop stepping over the rows in the same run.
void BM_HugeFieldLastInPacket(benchmark::State& state) {
    const int bytes = hugeBytes();
    const std::string path = Fixtures::instance().hugeTenth(bytes, 25);
    std::vector<double> bare, peak[2], crossing[2];
    for (auto _ : state) {
        bare.push_back(inFreshProcess([&] { stepLoop(path); }).peakGrowth / bytes);
        for (const bool ahead : {false, true}) {
            const Run run = inFreshProcess([&](Run& measured) {
                Store shown(path);
                shown.query.setStepAhead(ahead);
                const auto idle = [&] {
                    QApplication::processEvents();
                    while (shown.query.steppingAhead())
                        QApplication::processEvents();
                };
                idle();
                while (shown.query.recNo() < 10) {
                    shown.query.next();
                    idle();
                }
                const auto start = std::chrono::steady_clock::now();
                shown.query.next();
                measured.marked = secondsSince(start);
                if (shown.query.recNo() != 11)
                    throw std::runtime_error("did not reach the eleventh record");
            });
            peak[ahead].push_back(run.peakGrowth / bytes);
            crossing[ahead].push_back(run.marked);
        }
        state.SetIterationTime(crossing[1].back());
    }
    state.counters["peak_x_field_median"] = median(peak[1]);
    state.counters["peak_x_field_min"] = minimum(peak[1]);
    state.counters["no_step_ahead_peak_x_field_median"] = median(peak[0]);
    state.counters["no_step_ahead_peak_x_field_min"] = minimum(peak[0]);
    state.counters["bare_peak_x_field_median"] = median(bare);
    state.counters["next_ms_median"] = median(crossing[1]) * 1000;
    state.counters["no_step_ahead_next_ms_median"] = median(crossing[0]) * 1000;
    state.counters["field_MiB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_HugeFieldLastInPacket)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every record shown once, moving next from the first to the last: with the bytes left in the
// table, memory stays within the budget (256 MiB) plus a constant, whatever the table holds.
void BM_BrowseEveryPhoto(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, static_cast<int>(state.range(1)));
    compareInFreshProcesses(state, path, [&](TSQLQuery& query) {
        while (!query.eof())
            query.next();
        if (query.recNo() != rows)
            throw std::runtime_error("did not reach the last record");
    });
}
BENCHMARK(BM_BrowseEveryPhoto)
    ->Args({500, 5 << 20})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Opening: the query, the key information, the first packet and its first picture.
void BM_Open(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, 1000);
    constexpr int kOpens = 200;
    Comparison time;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kOpens; ++i)
            stepLoop(path, TDataSet::packetRecords() + 1);
        time.bare.push_back(secondsSince(begin));
        for (bool onDemand : {false, true}) {
            begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kOpens; ++i)
                Store store(path, onDemand);
            (onDemand ? time.after : time.before).push_back(secondsSince(begin));
        }
        state.SetIterationTime(time.after.back() / kOpens);
    }
    time.report(state, "open");
}
BENCHMARK(BM_Open)->Arg(10)->Arg(100000)->Iterations(9)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

// Deleting every record from the first on, after last; against stepping through the rows.
void BM_DeleteAll(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, 10);
    std::vector<double> ratio, perDelete;
    for (auto _ : state) {
        state.PauseTiming();
        auto begin = std::chrono::steady_clock::now();
        stepLoop(path);
        const double bare = secondsSince(begin);
        auto store = std::make_unique<Store>(path);
        store->query.last();
        store->query.first();
        state.ResumeTiming();
        begin = std::chrono::steady_clock::now();
        while (!store->query.isEmpty())
            store->query.deleteRecord();
        const double deleting = secondsSince(begin);
        state.PauseTiming();
        ratio.push_back(deleting / bare);
        perDelete.push_back(deleting / rows * 1e6);
        if (store->query.recordCount() != 0)
            state.SkipWithError("records left");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["delete_all_x_step_loop_median"] = median(ratio);
    state.counters["delete_all_x_step_loop_min"] = minimum(ratio);
    state.counters["us_per_delete_median"] = median(perDelete);
}
BENCHMARK(BM_DeleteAll)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

/// One row of the benchmark's table as a program keeping it would hold it.
struct HeldRow {
    std::int64_t key;
    int type;
    std::vector<std::uint8_t> picture;
};

/// The least any program holding the rows does: the query stepped to its end, each column read
/// once and every row's values kept in a plain vector (the picture's bytes copied). The rows are
/// handed back, so that letting them go is not part of the loop.
/// The values of the row a step reached, each column read once; the picture's bytes are the
/// statement's own until its next step.
struct SteppedRow {
    std::int64_t key;
    int type;
    std::span<const std::uint8_t> picture;
};

SteppedRow steppedRow(sqlite3_stmt* statement) {
    const auto& api = sqlite3dyn::api();
    const auto* data = static_cast<const std::uint8_t*>(api.sqlite3_column_blob(statement, 2));
    const int size = api.sqlite3_column_bytes(statement, 2);
    return {api.sqlite3_column_int64(statement, 0),
            api.sqlite3_column_int(statement, 1),
            {data, data && size > 0 ? std::size_t(size) : 0}};
}

std::vector<HeldRow> holdLoop(const std::string& path) {
    std::vector<HeldRow> rows;
    stepQuery(
        path, [] { return true; },
        [&](sqlite3_stmt* statement) {
            const SteppedRow row = steppedRow(statement);
            rows.push_back({row.key, row.type, {row.picture.begin(), row.picture.end()}});
        });
    return rows;
}

/// The query stepped to its end with each column of every row read once and nothing kept: what
/// any program that looks at the values pays, on top of the step loop, before it holds a row.
void readLoop(const std::string& path) {
    std::int64_t sum = 0;
    stepQuery(
        path, [] { return true; },
        [&](sqlite3_stmt* statement) {
            const SteppedRow row = steppedRow(statement);
            sum += row.key + row.type + (row.picture.empty() ? 0 : row.picture.back());
        });
    benchmark::DoNotOptimize(sum);
}

// Last on small rows against three bare loops, in turns in the same run: the step loop (reading
// nothing), the loop that reads each value once and keeps nothing, and the loop that keeps
// every row in a vector. What the record list itself costs per row.
void BM_LastAgainstStepLoop(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string path = Fixtures::instance().database(rows, 10);
    std::vector<double> stepRatio, readRatio, holdRatio, readOverStep;
    for (auto _ : state) {
        state.PauseTiming();
        auto begin = std::chrono::steady_clock::now();
        stepLoop(path);
        const double bare = secondsSince(begin);
        begin = std::chrono::steady_clock::now();
        readLoop(path);
        const double reading = secondsSince(begin);
        begin = std::chrono::steady_clock::now();
        std::vector<HeldRow> held = holdLoop(path);
        const double holding = secondsSince(begin);
        const std::size_t heldRows = held.size();
        held = {};
        auto store = std::make_unique<Store>(path);
        state.ResumeTiming();
        begin = std::chrono::steady_clock::now();
        store->query.last();
        const double last = secondsSince(begin);
        state.PauseTiming();
        stepRatio.push_back(last / bare);
        readRatio.push_back(last / reading);
        holdRatio.push_back(last / holding);
        readOverStep.push_back(reading / bare);
        if (store->query.recordCount() != rows || heldRows != std::size_t(rows))
            state.SkipWithError("not every record was fetched");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["last_x_step_loop_median"] = median(stepRatio);
    state.counters["last_x_step_loop_min"] = minimum(stepRatio);
    state.counters["last_x_read_loop_median"] = median(readRatio);
    state.counters["last_x_read_loop_min"] = minimum(readRatio);
    state.counters["read_loop_x_step_loop_median"] = median(readOverStep);
    state.counters["read_loop_x_step_loop_min"] = minimum(readOverStep);
    state.counters["last_x_hold_loop_median"] = median(holdRatio);
    state.counters["last_x_hold_loop_min"] = minimum(holdRatio);
}
BENCHMARK(BM_LastAgainstStepLoop)->Arg(1000000)->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

// The executable's main() is shared by every benchmark file (see PictureBench.cpp).
