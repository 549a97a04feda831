// Colour management's cost: loading a 12-megapixel JPEG at full size (what the export decodes)
// and at the view's size, bare (no profile: the baseline), with an sRGB profile (recognised and
// skipped) and with an Adobe RGB profile (every pixel converted).
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

using namespace blobview;
using fixtures::Bytes;

namespace {

/// The JPEG with `icc` in one APP2 segment after its SOI.
Bytes withProfile(const Bytes& jpeg, const Bytes& icc) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = 2 + 14 + icc.size();
    out.insert(out.end(), {0xff, 0xe2, std::uint8_t(length >> 8), std::uint8_t(length)});
    fixtures::append(out, "ICC_PROFILE");
    out.insert(out.end(), {0, 1, 1});
    out.insert(out.end(), icc.begin(), icc.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

/// 0: no profile, 1: sRGB, 2: Adobe RGB; null when the profiles are not installed.
TSharedPictureBytes field(int variant) {
    static const std::string profiles = "/usr/share/color/icc/ghostscript/";
    static const Bytes jpeg = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qRgb(x * 255 / 4000, y * 255 / 3000, (x + y) / 7 % 256);
        }
        return fixtures::jpegFile(image);
    }();
    if (variant == 0)
        return std::make_shared<const TPictureBytes>(jpeg);
    const std::string name = profiles + (variant == 1 ? "srgb.icc" : "a98.icc");
    if (!std::filesystem::exists(name))
        return nullptr;
    return std::make_shared<const TPictureBytes>(withProfile(jpeg, fixtures::readFile(name)));
}

void BM_ColourJpegLoad(benchmark::State& state) {
    const auto bytes = field(static_cast<int>(state.range(0)));
    if (!bytes) {
        state.SkipWithError("no ICC profiles installed");
        return;
    }
    const QSize size = state.range(1) ? QSize(639, 480) : QSize();
    for (auto _ : state) {
        const auto picture = loadPictureField(bytes, size);
        benchmark::DoNotOptimize(picture->raster().constBits());
    }
}
BENCHMARK(BM_ColourJpegLoad)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"profile", "view"})
    ->Unit(benchmark::kMillisecond);

} // namespace
