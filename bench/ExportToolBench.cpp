// blobview-export against bare loops of sqlite3_step and write over the same database: 10 000
// small pictures, and 100 and 500 photos of 5 MB. The tool reads through the record set and
// writes each file complete or absent after a crash (written, made durable in batches, then
// named). The plain loop writes each blob with no durability at all; the floor is the plain loop
// followed by one syncfs, every byte written plainly and then made durable once, which no writer
// whose files are on the disk before they are named can beat unless it keeps the disk busy while
// it writes, as the streamed floor does (each file's write-out started once it is written, then
// one syncfs); the durable loop syncs each file before its rename, as the tool once did. CPU is
// that of the whole process (user and system, every thread). BM_ExportToolRatios runs the plain
// loop, both floors and the tool one after the other in each iteration and reports the ratios of
// each iteration, median and minimum.

#include "core/FileDescriptor.h"
#include "picture/JpegEncoder.h"
#include "store/DatabaseHandle.h"
#include "store/sqlite3dyn.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/export/PictureExporter.h"

#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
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

/// How a bare loop makes its files durable.
enum class Durability {
    None,     ///< the plain loop: written, never synced
    Floor,    ///< the plain loop, then one syncfs for all
    Streamed, ///< the floor with each file's write-out started once it is written
    PerFile,  ///< each file synced before its rename
};

/// The bare loop: one statement stepped to its end, each blob written to N.jpg.
void bareLoop(const std::string& path, const fs::path& out, Durability durability) {
    const auto& api = sqlite3dyn::api();
    TDatabaseHandle db(sqlite3dyn::kLibraryName);
    if (db.open(path) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_stmt* statement = nullptr;
    const char sql[] = "Select * from tblImageData";
    api.sqlite3_prepare(db.get(), sql, int(sizeof sql - 1), &statement, nullptr);
    const bool perFile = durability == Durability::PerFile;
    for (int number = 1; api.sqlite3_step(statement) == SQLITE_ROW; ++number) {
        const void* blob = api.sqlite3_column_blob(statement, 2);
        const auto size = std::size_t(api.sqlite3_column_bytes(statement, 2));
        const std::string name = (out / (std::to_string(number) + ".jpg")).string();
        const std::string temp = perFile ? name + ".tmp" : name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        writeAll(fd, blob, size);
        if (durability == Durability::Streamed)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (perFile)
            ::fsync(fd);
        ::close(fd);
        if (perFile)
            ::rename(temp.c_str(), name.c_str());
    }
    api.sqlite3_finalize(statement);
    db.close();
    if (durability == Durability::Floor || durability == Durability::Streamed) {
        const FileDescriptor folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || ::syncfs(folder.get()) != 0)
            throw std::runtime_error("syncfs failed");
    }
}

/// Exports the database at `path` into `out` as blobview-export does by default.
bool exportTool(const std::string& path, const fs::path& out, std::size_t rows) {
    TExportCommand command;
    command.database = path;
    command.folder = out.string();
    return exportPictures(command, {}).written == rows;
}

void BM_ExportTool(benchmark::State& state) {
    const std::string path = database(int(state.range(0)), int(state.range(1)));
    keepFreedPictureMemory(); // as the tool's main does
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshFolder();
        state.ResumeTiming();
        if (!exportTool(path, out, std::size_t(state.range(0))))
            state.SkipWithError("not every picture was written");
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareLoop(benchmark::State& state, Durability durability) {
    const std::string path = database(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshFolder();
        state.ResumeTiming();
        bareLoop(path, out, durability);
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

/// Wall and CPU time (user and system, every thread, ended ones too) of the process.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * t.tv_usec; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }();
};

/// Wall and CPU seconds since `start`.
std::pair<double, double> since(const Clock& start) {
    const Clock now;
    return {std::chrono::duration<double>(now.wall - start.wall).count(), now.cpu - start.cpu};
}

/// The median and the least of `values`.
std::pair<double, double> medianAndMin(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front()};
}

/// The plain loop, the floor, the floor streamed and the tool, one after the other in each
/// iteration (the tool's time is the iteration's): the tool's time against each loop's, and its
/// CPU against the plain loop's, iteration by iteration.
void BM_ExportToolRatios(benchmark::State& state) {
    const std::string path = database(int(state.range(0)), int(state.range(1)));
    keepFreedPictureMemory();
    std::vector<double> plainRatios, floorRatios, streamedRatios, cpuRatios;
    std::vector<double> plainMs, floorMs, streamedMs, toolMs;
    for (auto _ : state) {
        const fs::path out = freshFolder();
        const Clock plainStart;
        bareLoop(path, out, Durability::None);
        const auto [plain, plainCpu] = since(plainStart);
        freshFolder();
        const Clock floorStart;
        bareLoop(path, out, Durability::Floor);
        const double floor = since(floorStart).first;
        freshFolder();
        const Clock streamedStart;
        bareLoop(path, out, Durability::Streamed);
        const double streamed = since(streamedStart).first;
        freshFolder();
        const Clock toolStart;
        if (!exportTool(path, out, std::size_t(state.range(0))))
            state.SkipWithError("not every picture was written");
        const auto [tool, toolCpu] = since(toolStart);
        state.SetIterationTime(tool);
        plainRatios.push_back(tool / plain);
        floorRatios.push_back(tool / floor);
        streamedRatios.push_back(tool / streamed);
        cpuRatios.push_back(toolCpu / plainCpu);
        plainMs.push_back(1000 * plain);
        floorMs.push_back(1000 * floor);
        streamedMs.push_back(1000 * streamed);
        toolMs.push_back(1000 * tool);
    }
    const auto report = [&state](const std::string& name, const std::vector<double>& values) {
        const auto [median, least] = medianAndMin(values);
        state.counters[name + "_median"] = median;
        state.counters[name + "_min"] = least;
    };
    report("plain_ms", plainMs);
    report("floor_ms", floorMs);
    report("streamed_ms", streamedMs);
    report("tool_ms", toolMs);
    report("vs_plain", plainRatios);
    report("vs_floor", floorRatios);
    report("vs_streamed", streamedRatios);
    report("cpu_vs_plain", cpuRatios);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({10000, 2000})->Args({100, 5 << 20})->Args({500, 5 << 20});
    b->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->MeasureProcessCPUTime();
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

} // namespace

BENCHMARK(BM_ExportTool)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, plain, Durability::None)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, floor, Durability::Floor)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, streamed, Durability::Streamed)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BareLoop, durable, Durability::PerFile)->Apply(sizes);
BENCHMARK(BM_ExportToolRatios)
    ->Args({10000, 2000})
    ->Args({100, 5 << 20})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToolRatios)
    ->Args({500, 5 << 20})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
