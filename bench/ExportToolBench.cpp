// blobview-export against a bare loop of sqlite3_step and write over the same database:
// 10 000 small pictures and photos of 5 MB (100 of them, to keep the run short; set
// BLOBVIEW_BENCH_PHOTOS=500 for the full case). The tool reads through the record set and writes
// each file complete or absent after a crash (written, made durable in batches, then named);
// the plain loop writes each blob with no durability at all, and the durable one syncs each
// file before its rename, as the tool once did.

#include "picture/JpegEncoder.h"
#include "store/DatabaseHandle.h"
#include "store/sqlite3dyn.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/export/PictureExporter.h"

#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace blobview;
namespace fs = std::filesystem;

namespace {

/// A folder of this run under the temporary folder, removed with its content at exit.
struct RunFolder {
    explicit RunFolder(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {}
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    const fs::path path;
};

/// A database of `rows` JPEG-signed pictures of `bytes` bytes each, written once per size.
std::string database(int rows, int bytes) {
    static const RunFolder folder("blobview-export-bench");
    const fs::path& dir = folder.path;
    const fs::path path = dir / (std::to_string(rows) + "x" + std::to_string(bytes) + ".db");
    if (fs::exists(path))
        return path.string();
    fs::create_directories(dir);
    TDatabaseHandle db(sqlite3dyn::kLibraryName);
    if (db.open(path.string()) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path.string());
    const std::string sql =
        "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, "
        "ImageData BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO tblImageData SELECT i, 7, CAST(X'FFD8FFE0' || randomblob(" +
        std::to_string(bytes - 4) + ") AS BLOB) FROM n;"; // "||" alone would give a text
    if (sqlite3dyn::api().sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("cannot fill " + path.string());
    db.close();
    return path.string();
}

/// The output folder, empty; what removing the last run's files left to write out is written
/// first, so that no loop's sync waits for it.
fs::path freshFolder() {
    static const RunFolder folder("blobview-export-out");
    const fs::path& out = folder.path;
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    return out;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            throw std::runtime_error("write failed");
        p += n;
        size -= std::size_t(n);
    }
}

/// The bare loop: one statement stepped to its end, each blob written to N.jpg; with `durable`
/// through a temporary name, fsync and rename, as the tool does.
void bareLoop(const std::string& path, const fs::path& out, bool durable) {
    const auto& api = sqlite3dyn::api();
    TDatabaseHandle db(sqlite3dyn::kLibraryName);
    if (db.open(path) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_stmt* statement = nullptr;
    const char sql[] = "Select * from tblImageData";
    api.sqlite3_prepare(db.get(), sql, int(sizeof sql - 1), &statement, nullptr);
    for (int number = 1; api.sqlite3_step(statement) == SQLITE_ROW; ++number) {
        const void* blob = api.sqlite3_column_blob(statement, 2);
        const auto size = std::size_t(api.sqlite3_column_bytes(statement, 2));
        const std::string name = (out / (std::to_string(number) + ".jpg")).string();
        const std::string temp = durable ? name + ".tmp" : name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        writeAll(fd, blob, size);
        if (durable)
            ::fsync(fd);
        ::close(fd);
        if (durable)
            ::rename(temp.c_str(), name.c_str());
    }
    api.sqlite3_finalize(statement);
    db.close();
}

void BM_ExportTool(benchmark::State& state) {
    const std::string path = database(int(state.range(0)), int(state.range(1)));
    keepFreedPictureMemory(); // as the tool's main does
    for (auto _ : state) {
        state.PauseTiming();
        TExportCommand command;
        command.database = path;
        command.folder = freshFolder().string();
        state.ResumeTiming();
        const TExportSummary summary = exportPictures(command, {});
        if (summary.written != std::size_t(state.range(0)))
            state.SkipWithError("not every picture was written");
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareLoop(benchmark::State& state, bool durable) {
    const std::string path = database(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshFolder();
        state.ResumeTiming();
        bareLoop(path, out, durable);
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

int photos() {
    const char* count = std::getenv("BLOBVIEW_BENCH_PHOTOS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 100;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({10000, 2000})->Args({photos(), 5 << 20});
    b->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

} // namespace

BENCHMARK(BM_ExportTool)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, plain, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, durable, true)->Apply(sizes);

namespace {

/// A database of `rows` photo-like PNGs of 1600 x 1200 (each a little different), made once.
std::string photoDatabase(int rows) {
    static const RunFolder folder("blobview-export-photos");
    const fs::path path = folder.path / (std::to_string(rows) + ".db");
    if (fs::exists(path))
        return path.string();
    fs::create_directories(folder.path);
    std::vector<fixtures::ImageRow> records;
    for (int n = 1; n <= rows; ++n) {
        QImage image(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * n) & 255, (y + n) & 255, (x ^ y) & 255);
        }
        records.push_back({n, 0, fixtures::qtFile(image, "PNG")});
    }
    fixtures::writeImageDatabase(path, records);
    return path.string();
}

/// blobview-export --jpeg: decoding and encoding on the workers.
void BM_ExportToolJpeg(benchmark::State& state) {
    const std::string path = photoDatabase(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TExportCommand command;
        command.database = path;
        command.folder = freshFolder().string();
        command.format = TExportCommand::Format::Jpeg;
        state.ResumeTiming();
        if (exportPictures(command, {}).written != std::size_t(state.range(0)))
            state.SkipWithError("not every picture was written");
    }
}

/// One decode and one libjpeg-turbo encode per photo on one thread, written plainly: the
/// tool's work without its safety, to divide by the workers.
void BM_BareLoopJpeg(benchmark::State& state) {
    const std::string path = photoDatabase(int(state.range(0)));
    const auto& api = sqlite3dyn::api();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshFolder();
        state.ResumeTiming();
        TDatabaseHandle db(sqlite3dyn::kLibraryName);
        db.open(path);
        sqlite3_stmt* statement = nullptr;
        const char sql[] = "Select * from tblImageData";
        api.sqlite3_prepare(db.get(), sql, int(sizeof sql - 1), &statement, nullptr);
        for (int number = 1; api.sqlite3_step(statement) == SQLITE_ROW; ++number) {
            const auto* blob = static_cast<const uchar*>(api.sqlite3_column_blob(statement, 2));
            const QImage image =
                QImage::fromData(blob, api.sqlite3_column_bytes(statement, 2), "PNG");
            const TPictureBytes jpeg = encodeJpeg(image);
            const std::string name = (out / (std::to_string(number) + ".jpg")).string();
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            writeAll(fd, jpeg.data(), jpeg.size());
            ::close(fd);
        }
        api.sqlite3_finalize(statement);
        db.close();
    }
}

void photos(benchmark::internal::Benchmark* b) {
    b->Arg(40)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

} // namespace

BENCHMARK(BM_ExportToolJpeg)->Apply(photos);
BENCHMARK(BM_BareLoopJpeg)->Apply(photos);
