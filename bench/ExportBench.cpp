// Writing an exported picture, safely replaced (a temporary file, both locks, sync, rename),
// against the bare write of the same bytes over the file in place.
#include "files/PictureExport.h"
#include "picture/Picture.h"
#include "picture/PictureFormat.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace blobview;

namespace {

std::filesystem::path benchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "blobview-bench-export";
    std::filesystem::create_directories(folder);
    return folder;
}

TPicture storedJpeg(std::size_t size) {
    auto bytes = std::make_shared<TPictureBytes>(size);
    for (std::size_t i = 0; i < size; ++i)
        (*bytes)[i] = std::uint8_t(i * 7 % 251);
    return TPicture(pictureFormat(TPictureKind::Jpeg), QImage(), QSize(1, 1), bytes, 0, size);
}

void BM_Export_Ours(benchmark::State& state) {
    const TPicture picture = storedJpeg(std::size_t(state.range(0)));
    const std::string file = (benchFolder() / "1.jpg").string();
    for (auto _ : state)
        savePictureToFile(&picture, file, "jpg");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export_Ours)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

/// Open, write, sync and close over the same name, as a program that replaces in place would.
void BM_Export_BareWrite(benchmark::State& state) {
    const TPicture picture = storedJpeg(std::size_t(state.range(0)));
    const std::string file = (benchFolder() / "2.jpg").string();
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const auto bytes = picture.sourceBytes();
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("cannot write");
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export_BareWrite)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

} // namespace
