// Record set speed and memory: moving next through a large table (the cost of a move must not
// grow with the position), last over growing tables (linear), and the memory held after last
// (every fetched picture stays until the record set closes).

#include "store/DataSource.h"
#include "store/DatabaseHandle.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "store/sqlite3dyn.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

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
        TDatabaseHandle db(sqlite3dyn::kLibraryName);
        if (db.open(path) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path + ": " + db.errorMessage());
        const std::string sql =
            "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, "
            "ImageData BLOB);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) + ") INSERT INTO tblImageData SELECT i, 1, randomblob(" +
            std::to_string(pictureBytes) + ") FROM n;";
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
    explicit Store(const std::string& path)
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

/// The resident memory of the process in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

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

// What last leaves in memory: every picture fetched stays until the record set closes.
void BM_MemoryAfterLast(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    constexpr int kPictureBytes = 1000;
    const std::string path = Fixtures::instance().database(rows, kPictureBytes);
    double held = 0, resident = 0, afterClose = 0;
    for (auto _ : state) {
        const std::size_t before = residentBytes();
        auto store = std::make_unique<Store>(path);
        store->query.last();
        held = static_cast<double>(store->query.valueBytesHeld());
        resident = static_cast<double>(residentBytes()) - static_cast<double>(before);
        store->query.close();
        afterClose = static_cast<double>(store->query.valueBytesHeld());
        store.reset();
    }
    state.counters["picture_bytes_held"] = held;
    state.counters["picture_bytes_per_record"] = held / rows;
    state.counters["resident_growth_bytes"] = resident;
    state.counters["bytes_held_after_close"] = afterClose;
}
BENCHMARK(BM_MemoryAfterLast)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The executable's main() is shared by every benchmark file (see PictureBench.cpp).
