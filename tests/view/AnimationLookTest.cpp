// The frames of a played animation look as its still picture does: an ICC profile (APNG iCCP,
// WebP ICCP) or PNG's gAMA/cHRM is turned into sRGB in every frame, and a WebP's EXIF
// orientation turns every frame. The first frame played is the still shown before playing,
// pixel for pixel; the second is checked against ImageMagick's lcms conversion of the same
// pixels, or, for gAMA/cHRM (which ImageMagick does not convert), against the same frame
// decoded as a still picture. Files are made with webpmux and img2webp where they are needed.
#include "picture/PictureField.h"
#include "support/FixtureAnimations.h"
#include "support/FixtureDatabase.h"
#include "support/FixtureProgram.h"
#include "view/AnimationPlayer.h"

#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <libdeflate.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

const std::string kProfiles = "/usr/share/color/icc/ghostscript/";

/// Saturated gradients (colours a gamut change moves a long way), `flip`ped for a second
/// frame unlike the first.
QImage drawn(bool flip) {
    QImage image(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(255 - 4 * x, 5 * y, (x < 32 ? 20 : 230) + y / 4));
    return flip ? image.mirrored(true, true) : image;
}

/// Mean absolute difference per channel of two rasters of one size; 255 when they differ in
/// size.
double meanError(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 255;
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * a.width() * a.height());
}

/// The PNG `png` with `chunks` put in right after its IHDR.
Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
    Bytes out(png.begin(), png.begin() + 33);
    for (const Bytes& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

Bytes iccpChunk(const Bytes& profile) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes zlib(libdeflate_zlib_compress_bound(compressor, profile.size()));
    zlib.resize(libdeflate_zlib_compress(compressor, profile.data(), profile.size(), zlib.data(),
                                         zlib.size()));
    libdeflate_free_compressor(compressor);
    Bytes data;
    fixtures::append(data, "icc");
    data.insert(data.end(), {0, 0});
    data.insert(data.end(), zlib.begin(), zlib.end());
    return fixtures::pngChunk("iCCP", data);
}

/// gAMA 1.0 and cHRM of wide primaries: a linear wide-gamut PNG.
std::vector<Bytes> linearWideChunks() {
    Bytes gama, chrm;
    fixtures::appendBe32(gama, 100000);
    for (std::uint32_t v : {31270u, 32900u, 68000u, 32000u, 26500u, 69000u, 15000u, 6000u})
        fixtures::appendBe32(chrm, v);
    return {fixtures::pngChunk("gAMA", gama), fixtures::pngChunk("cHRM", chrm)};
}

/// An EXIF block (TIFF structure, little-endian) of the one orientation tag.
Bytes exifOf(std::uint16_t orientation) {
    Bytes out;
    fixtures::append(out, "II*");
    out.push_back(0);
    for (std::uint8_t b : {8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0})
        out.push_back(b);
    out.insert(out.end(), {std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0});
    return out;
}

std::shared_ptr<const TPicture> still(const Bytes& file) {
    return loadPictureField(std::make_shared<const TPictureBytes>(file), {});
}

/// The first two frames the player shows for `file`, painted as they are (no scaling).
std::vector<QImage> played(const std::shared_ptr<const TPicture>& picture) {
    std::vector<QImage> frames;
    TAnimationPlayer player([&](QImage frame) { frames.push_back(std::move(frame)); },
                            [](std::size_t) {});
    const TPaintTarget target{picture->size(),    1, false, TOrientationUse::Apply,
                              TViewMode::Stretch, 1};
    if (!player.play(picture, target))
        return frames;
    (void)QTest::qWaitFor([&] { return frames.size() >= 2; }, 60000);
    player.stop();
    return frames;
}

class AnimationLook : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"convert", "img2webp", "webpmux"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
        if (!std::filesystem::exists(kProfiles + "a98.icc"))
            GTEST_SKIP() << kProfiles << "a98.icc is not installed";
        drawn(false).save(path("a.png"));
        drawn(true).save(path("b.png"));
    }

    QString path(const std::string& name) const {
        return QString::fromStdString((dir_ / name).string());
    }
    bool run(const char* program, const QStringList& arguments) const {
        return fixtures::runProgram(program, arguments, dir_.path());
    }
    /// A lossless animated WebP of a.png and b.png, with webpmux's `set` (icc, exif) of `data`.
    Bytes webp(const char* set, const Bytes& data) const {
        fixtures::writeFile(dir_ / "data", data);
        if (!run("img2webp",
                 {"-loop", "0", "-lossless", "-d", "40", "a.png", "b.png", "-o", "plain.webp"}) ||
            !run("webpmux", {"-set", set, "data", "plain.webp", "-o", "set.webp"}))
            return {};
        return fixtures::readFile(dir_ / "set.webp");
    }
    /// ImageMagick's lcms conversion of b.png, taken as in Adobe RGB, into sRGB.
    QImage a98Reference() const {
        if (!run("convert", {"b.png", "-profile", path("a98.icc"), "-profile",
                             QString::fromStdString(kProfiles + "srgb.icc"), "PNG24:ref.png"}))
            return {};
        return QImage(path("ref.png"));
    }

    fixtures::TempDir dir_;
};

TEST_F(AnimationLook, EveryFrameIsConvertedAndTurnedAsTheStill) {
    std::filesystem::copy_file(kProfiles + "a98.icc", dir_ / "a98.icc");
    const Bytes a98 = fixtures::readFile(kProfiles + "a98.icc");
    const Bytes apng =
        fixtures::apngFile({64, 48}, {{drawn(false), {0, 0}, 1, 25}, {drawn(true), {0, 0}, 1, 25}});
    const Bytes stillB = fixtures::qtFile(drawn(true), "png");
    struct Case {
        const char* name;
        Bytes file;
        QImage second; // what the second frame must look like
        double limit;
    };
    const std::vector<Case> cases = {
        {"APNG with an ICC profile", withChunks(apng, {iccpChunk(a98)}), a98Reference(), 1.0},
        {"APNG with gAMA and cHRM", withChunks(apng, linearWideChunks()),
         still(withChunks(stillB, linearWideChunks()))->raster(), 0.01},
        {"WebP with an ICC profile", webp("icc", a98), a98Reference(), 1.0},
        {"WebP turned a quarter clockwise", webp("exif", exifOf(6)),
         drawn(true).transformed(QTransform().rotate(90)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "the file could not be made";
        ASSERT_FALSE(c.second.isNull()) << "no reference";
        const auto picture = still(c.file);
        ASSERT_NE(picture, nullptr);
        const std::vector<QImage> frames = played(picture);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].convertToFormat(QImage::Format_ARGB32),
                  picture->raster().convertToFormat(QImage::Format_ARGB32))
            << "the first frame played is not the still shown before";
        EXPECT_LE(meanError(frames[1], c.second), c.limit);
        // The file's own word changes the pixels a long way: the check above is no accident.
        EXPECT_GT(meanError(drawn(true), c.second), 5.0);
    }
}

} // namespace
