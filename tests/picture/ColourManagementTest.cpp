// Colour management against an independent converter: pictures tagged with Display P3, Adobe
// RGB, a CMYK press profile or PNG's cHRM/gAMA, written by ImageMagick and Debian's encoders,
// must give the pixels ImageMagick's own lcms conversion to sRGB gives, by mean absolute error
// per channel. Pictures without a profile (or with an sRGB one) keep exactly the pixels their
// decoder gives, and a damaged or hostile profile is ignored. Skipped where the tools are missing.
#include "picture/ColourConversion.h"
#include "picture/JpegDecoder.h"
#include "picture/PictureField.h"
#include "picture/PngDecoder.h"
#include "picture/QtImageDecoder.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QStandardPaths>
#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <string>
#include <vector>
#include <zlib.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

const std::string kGhostscriptProfiles = "/usr/share/color/icc/ghostscript/";

/// Saturated gradients and flat blocks: colours a gamut change moves a long way.
QImage drawn() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(255 - 4 * x, 5 * y, (x < 32 ? 20 : 230) + y / 4));
    for (int y = 30; y < 48; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixel(x, y, qRgb(x < 10 ? 250 : 10, 250, 10));
    return image;
}

/// An lcms2 profile written to bytes, its description set.
Bytes saved(cmsHPROFILE profile, const char* description) {
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

/// An RGB matrix profile: white and primaries as CIE x, y; `gamma` 0 for sRGB's curve.
Bytes rgbProfile(std::array<double, 8> c, double gamma, const char* description) {
    const cmsCIExyY white{c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve =
        gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile, description);
}

constexpr std::array<double, 8> kP3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr std::array<double, 8> kSrgbPrimaries = {0.3127, 0.3290, 0.64, 0.33,
                                                  0.30,   0.60,   0.15, 0.06};

/// Mean absolute difference per channel (R, G, B).
std::array<double, 3> meanError(const QImage& a, const QImage& b) {
    std::array<double, 3> sum{};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum[0] += std::abs(qRed(p) - qRed(q));
            sum[1] += std::abs(qGreen(p) - qGreen(q));
            sum[2] += std::abs(qBlue(p) - qBlue(q));
        }
    for (double& s : sum)
        s /= static_cast<double>(a.width()) * a.height();
    return sum;
}

/// The PNG `png` with `chunks` put in right after its IHDR.
Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
    Bytes out(png.begin(), png.begin() + 33); // signature and IHDR
    for (const Bytes& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

Bytes be32s(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (const std::uint32_t v : values)
        fixtures::appendBe32(out, v);
    return out;
}

Bytes zlibOf(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

/// An iCCP chunk holding `zlib` as its compressed profile.
Bytes iccpChunk(const Bytes& zlib) {
    Bytes data;
    fixtures::append(data, "icc");
    data.push_back(0);
    data.push_back(0);
    data.insert(data.end(), zlib.begin(), zlib.end());
    return fixtures::pngChunk("iCCP", data);
}

/// The JPEG `jpeg` with APP2 ICC segments right after its SOI, one for each of `pieces`:
/// (sequence number, count, bytes).
struct IccPiece {
    int sequence, count;
    Bytes bytes;
};
Bytes withIccSegments(const Bytes& jpeg, const std::vector<IccPiece>& pieces) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const IccPiece& piece : pieces) {
        const std::size_t length = 2 + 12 + 2 + piece.bytes.size();
        out.insert(out.end(), {0xff, 0xe2, std::uint8_t(length >> 8), std::uint8_t(length)});
        fixtures::append(out, "ICC_PROFILE");
        out.push_back(0);
        out.push_back(std::uint8_t(piece.sequence));
        out.push_back(std::uint8_t(piece.count));
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::unique_ptr<TPicture> ours(const Bytes& file) {
    return loadPictureField(std::make_shared<const TPictureBytes>(file), {});
}

class ColourManagement : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"convert", "avifenc", "heif-enc", "cjxl"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        for (const char* profile : {"a98.icc", "default_cmyk.icc"})
            if (!std::filesystem::exists(kGhostscriptProfiles + profile))
                GTEST_SKIP() << kGhostscriptProfiles << profile << " is not installed";
        write("srgb.icc", saved(cmsCreate_sRGBProfile(), "sRGB"));
        write("p3.icc", rgbProfile(kP3, 0, "Display P3"));
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
        write("grey18.icc", saved(cmsCreateGrayProfile(cmsD50_xyY(), curve), "Grey 1.8"));
        cmsFreeToneCurve(curve);
        write("drawn.png", fixtures::qtFile(drawn(), "png"));
    }

    bool run(const char* program, const QStringList& arguments) const {
        return fixtures::runProgram(program, arguments, dir_.path());
    }

    /// `name` converted to sRGB by ImageMagick: `profiles` applied in turn (the first assigns
    /// one to a picture without), the result read back through a PNG.
    QImage theirs(const QString& name, const QStringList& profiles) const {
        QStringList arguments{name};
        for (const QString& profile : profiles)
            arguments << "-profile" << profile;
        arguments << "-profile"
                  << "srgb.icc"
                  << "PNG24:" + name + ".ref.png";
        if (!run("convert", arguments))
            return {};
        return QImage(QString::fromStdString((dir_ / (name + ".ref.png").toStdString()).string()))
            .convertToFormat(QImage::Format_RGB32);
    }

    Bytes file(const std::string& name) const { return fixtures::readFile(dir_ / name); }
    void write(const std::string& name, const Bytes& bytes) const {
        fixtures::writeFile(dir_ / name, bytes);
    }

    /// Ours against the reference, within `limit` a channel; the raster names the profile
    /// (any name when `profileName` is null).
    void expectNear(const std::string& name, const QImage& reference, double limit,
                    const char* profileName) const {
        SCOPED_TRACE(name);
        ASSERT_FALSE(reference.isNull()) << "ImageMagick cannot convert it";
        std::unique_ptr<TPicture> picture;
        try {
            picture = ours(file(name));
        } catch (const std::exception& e) {
            FAIL() << "ours refuses it: " << e.what();
        }
        ASSERT_NE(picture, nullptr);
        const QImage mine = picture->raster().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(mine.size(), reference.size());
        const auto error = meanError(mine, reference);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_LE(error[c], limit) << "channel " << c;
        const std::string named = picture->raster().text(kColourProfileKey).toStdString();
        if (profileName)
            EXPECT_EQ(named, profileName);
        else
            EXPECT_FALSE(named.empty());
    }

    fixtures::TempDir dir_;
};

TEST_F(ColourManagement, TaggedPicturesMatchImageMagicksConversion) {
    const QString a98 = QString::fromStdString(kGhostscriptProfiles + "a98.icc");
    const QString cmyk = QString::fromStdString(kGhostscriptProfiles + "default_cmyk.icc");
    const char* const a98Name = "Artifex Software A98 ICC Profile";
    struct Case {
        const char* name;
        const char* program;
        QStringList arguments; // to write `name`
        const char* profile;   // the colour space the information names
        double limit;
        const char* referenceFrom = nullptr; // the lossless original, for lossy formats
        QStringList referenceProfiles = {};
    };
    const std::vector<Case> cases = {
        {"p3.jpg",
         "convert",
         {"drawn.png", "-profile", "p3.icc", "-quality", "95", "p3.jpg"},
         "Display P3",
         1.0},
        {"p3.png", "convert", {"drawn.png", "-profile", "p3.icc", "p3.png"}, "Display P3", 0.6},
        // 16 bits with alpha: the decoder keeps 16 bits a channel.
        {"p3-16.png",
         "convert",
         {"drawn.png", "-alpha", "on", "-depth", "16", "-profile", "p3.icc", "p3-16.png"},
         "Display P3",
         0.6},
        {"grey18.jpg",
         "convert",
         {"drawn.png", "-colorspace", "Gray", "-profile", "grey18.icc", "-quality", "95",
          "grey18.jpg"},
         "Grey 1.8",
         1.0},
        {"a98.jpg",
         "convert",
         {"drawn.png", "-profile", a98, "-quality", "95", "a98.jpg"},
         a98Name,
         1.0},
        {"a98.png", "convert", {"drawn.png", "-profile", a98, "a98.png"}, a98Name, 0.6},
        {"a98.tif", "convert", {"drawn.png", "-profile", a98, "a98.tif"}, a98Name, 0.6},
        {"a98.webp",
         "convert",
         {"drawn.png", "-profile", a98, "-define", "webp:lossless=true", "a98.webp"},
         a98Name,
         0.6},
        // Through sRGB into the press profile: real CMYK, with its profile embedded.
        {"cmyk.jpg",
         "convert",
         {"drawn.png", "-profile", "srgb.icc", "-profile", cmyk, "-quality", "95", "cmyk.jpg"},
         "Artifex CMYK SWOP Profile",
         1.5},
        {"p3.avif",
         "avifenc",
         {"-l", "--icc", "p3.icc", "drawn.png", "p3.avif"},
         "Display P3",
         0.6,
         "drawn.png",
         {"p3.icc"}},
        {"p3-nclx.avif",
         "avifenc",
         {"-l", "--cicp", "12/13/0", "drawn.png", "p3-nclx.avif"},
         "own primaries, sRGB curve",
         0.8,
         "drawn.png",
         {"p3.icc"}},
        {"p3.jxl", "cjxl", {"p3.png", "-d", "0", "p3.jxl"}, "Display P3", 0.6, "p3.png"},
    };
    // The P3 PNG is the source of the JPEG XL case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run(c.program, c.arguments)) << c.program << " cannot write it";
        const QImage reference =
            c.referenceFrom ? theirs(c.referenceFrom, c.referenceProfiles) : theirs(c.name, {});
        expectNear(c.name, reference, c.limit, c.profile);
    }
}

TEST_F(ColourManagement, LossyEncodersKeepTheirProfile) {
    // HEIC (heif-enc takes the PNG's profile along) and lossy JPEG XL, whose decoder puts its
    // pixels out in the colour space the file was encoded from.
    ASSERT_TRUE(run("convert", {"drawn.png", "-profile", "p3.icc", "p3.png"}));
    ASSERT_TRUE(run("heif-enc", {"-q", "95", "-p", "chroma=444", "p3.png", "-o", "p3.heic"}));
    ASSERT_TRUE(run("cjxl", {"p3.png", "-d", "0.5", "p3-lossy.jxl"}));
    const QImage reference = theirs("p3.png", {});
    expectNear("p3.heic", reference, 1.5, "Display P3");
    expectNear("p3-lossy.jxl", reference, 1.5, nullptr); // libjxl names its own profile
}

TEST_F(ColourManagement, PngChromaticitiesAndGammaAreApplied) {
    const Bytes png = file("drawn.png");
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::array<double, 8> chromaticities;
        double gamma;
        const char* profile;
    };
    const auto chrm = [](const std::array<double, 8>& c) {
        Bytes data;
        for (const double v : c)
            fixtures::appendBe32(data, static_cast<std::uint32_t>(v * 100000 + 0.5));
        return fixtures::pngChunk("cHRM", data);
    };
    const std::vector<Case> cases = {
        {"p3-gamma18.png",
         {fixtures::pngChunk("gAMA", be32s({55556})), chrm(kP3)},
         kP3,
         1.8,
         "own primaries, gamma 1.80"},
        {"linear.png",
         {fixtures::pngChunk("gAMA", be32s({100000}))},
         kSrgbPrimaries,
         1.0,
         "sRGB primaries, gamma 1.00"},
    };
    for (const Case& c : cases) {
        write(c.name, withChunks(png, c.chunks));
        const std::string profile = std::string(c.name) + ".icc";
        write(profile, rgbProfile(c.chromaticities, c.gamma, "tagged"));
        expectNear(c.name, theirs("drawn.png", {QString::fromStdString(profile)}), 0.8, c.profile);
    }
}

TEST_F(ColourManagement, JpegProfilePiecesAreJoinedInTheirOrder) {
    const Bytes jpeg = fixtures::jpegFile(drawn(), {.quality = 95});
    const Bytes profile = file("p3.icc");
    const std::size_t third = profile.size() / 3;
    const auto piece = [&](int i) {
        return Bytes(profile.begin() + static_cast<std::ptrdiff_t>(i * third),
                     i == 2 ? profile.end()
                            : profile.begin() + static_cast<std::ptrdiff_t>((i + 1) * third));
    };
    const auto whole = ours(withIccSegments(jpeg, {{1, 1, profile}}));
    const auto shuffled =
        ours(withIccSegments(jpeg, {{2, 3, piece(1)}, {3, 3, piece(2)}, {1, 3, piece(0)}}));
    const auto plain = ours(jpeg);
    ASSERT_TRUE(whole && shuffled && plain);
    EXPECT_EQ(whole->raster().text(kColourProfileKey), "Display P3");
    EXPECT_TRUE(whole->raster() == shuffled->raster());
    EXPECT_FALSE(whole->raster() == plain->raster()); // the profile did change the pixels
}

/// Pictures without a profile, with one that is sRGB, or with one that is damaged or hostile:
/// every pixel exactly as the format's decoder gives it, and no profile named.
TEST_F(ColourManagement, PicturesWithoutAUsableProfileKeepTheirPixels) {
    const QImage image = drawn();
    const Bytes png = fixtures::qtFile(image, "png");
    const Bytes jpeg = fixtures::jpegFile(image, {.quality = 95});
    const Bytes cmykJpeg = fixtures::jpegFile(image, {.colour = fixtures::JpegColour::Cmyk});
    const Bytes p3 = file("p3.icc");
    ASSERT_TRUE(run("convert", {"drawn.png", "-profile", "srgb.icc", "srgb.png"}));
    ASSERT_TRUE(run("convert", {"drawn.png", "plain.png"}));
    Bytes hugeTags = p3; // the tag table claims far more tags than the profile holds
    hugeTags[128] = hugeTags[129] = hugeTags[130] = hugeTags[131] = 0xff;
    Bytes hugeSize = p3; // the header claims a profile of 4 GiB
    hugeSize[0] = hugeSize[1] = hugeSize[2] = hugeSize[3] = 0xff;
    const Bytes bomb(std::size_t{6} << 20, 0); // inflates past the bound
    const Bytes half(p3.begin(), p3.begin() + static_cast<std::ptrdiff_t>(p3.size() / 2));
    const Bytes garbage(600, 0x5a);
    const Bytes cmykProfile = fixtures::readFile(kGhostscriptProfiles + "default_cmyk.icc");

    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> pngs = {
        {"PNG without chunks", png},
        {"PNG with sRGB", withChunks(png, {fixtures::pngChunk("sRGB", {0})})},
        {"PNG with gAMA 1/2.2 alone",
         withChunks(png, {fixtures::pngChunk("gAMA", be32s({45455}))})},
        {"PNG with an sRGB profile", file("srgb.png")},
        {"PNG with gAMA 1/2.2 and sRGB's cHRM (ImageMagick's)", file("plain.png")},
        {"PNG iCCP not zlib", withChunks(png, {iccpChunk(garbage)})},
        {"PNG iCCP inflating past the bound", withChunks(png, {iccpChunk(zlibOf(bomb))})},
        {"PNG iCCP not a profile", withChunks(png, {iccpChunk(zlibOf(garbage))})},
        {"PNG iCCP cut in half", withChunks(png, {iccpChunk(zlibOf(half))})},
        {"PNG iCCP with a huge tag count", withChunks(png, {iccpChunk(zlibOf(hugeTags))})},
        {"PNG iCCP claiming 4 GiB", withChunks(png, {iccpChunk(zlibOf(hugeSize))})},
        {"PNG iCCP with a CMYK profile", withChunks(png, {iccpChunk(zlibOf(cmykProfile))})},
        {"PNG cHRM of one point",
         withChunks(png, {fixtures::pngChunk("cHRM", be32s({0, 0, 0, 0, 0, 0, 0, 0}))})},
        {"PNG gAMA of zero", withChunks(png, {fixtures::pngChunk("gAMA", be32s({0}))})},
    };
    for (const Case& c : pngs) {
        SCOPED_TRACE(c.name);
        const auto picture = ours(c.file);
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->raster() == decodePng(c.file).raster);
        EXPECT_TRUE(picture->raster().text(kColourProfileKey).isEmpty());
    }
    const std::vector<Case> jpegs = {
        {"JPEG without a profile", jpeg},
        {"CMYK JPEG without a profile", cmykJpeg},
        {"JPEG with a piece missing", withIccSegments(jpeg, {{1, 2, half}})},
        {"JPEG with a piece twice", withIccSegments(jpeg, {{1, 2, half}, {1, 2, half}})},
        {"JPEG with counts that differ", withIccSegments(jpeg, {{1, 2, half}, {2, 3, half}})},
        {"JPEG with piece 0", withIccSegments(jpeg, {{0, 1, p3}})},
        {"JPEG with a garbage profile", withIccSegments(jpeg, {{1, 1, garbage}})},
        {"RGB JPEG with a CMYK profile",
         withIccSegments(jpeg, {{1, 1, Bytes(cmykProfile.begin(), cmykProfile.begin() + 60000)}})},
        {"CMYK JPEG with an RGB profile", withIccSegments(cmykJpeg, {{1, 1, p3}})},
    };
    for (const Case& c : jpegs) {
        SCOPED_TRACE(c.name);
        const auto picture = ours(c.file);
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->raster() == decodeJpeg(c.file, {}).raster);
        EXPECT_TRUE(picture->raster().text(kColourProfileKey).isEmpty());
    }
    const Bytes tiff = fixtures::qtFile(image, "tiff");
    const auto picture = ours(tiff);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->raster() == decodeWithQt(pictureFormat(TPictureKind::Tiff), tiff).raster);
}

TEST_F(ColourManagement, CmykJpegWithoutProfileKeepsThePlainInkFormula) {
    ASSERT_TRUE(
        run("convert", {"drawn.png", "-colorspace", "CMYK", "-quality", "95", "plain.jpg"}));
    QStringList arguments{"plain.jpg", "-colorspace", "sRGB", "PNG24:plain.ref.png"};
    ASSERT_TRUE(run("convert", arguments));
    const QImage reference = QImage(QString::fromStdString((dir_ / "plain.ref.png").string()))
                                 .convertToFormat(QImage::Format_RGB32);
    expectNear("plain.jpg", reference, 1.0, "");
}

} // namespace
