/*
 * Converts pixels described by an ICC profile, or by tagged primaries and a curve, to sRGB through
 * lcms2. toSrgb opens the source profile, picks a target by its colour space and prepares what
 * convert will need: a 32-bit transform for RGB, two lookup tables for grey. It gives null when
 * the conversion cannot be built or would change next to nothing. An RGB or grey conversion then
 * works on a QImage through convert, a CMYK one on raw rows through convertCmyk. Both leave the
 * prepared state as it is, and large rasters are split among threads in transformRows.
 */
#include "picture/ColourConversion.h"

#include <QColorSpace>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace blobview {

namespace {

// No allocation lcms2 makes for a profile may exceed this: a profile's tables claim their sizes
// before their data is read, so a few bytes could otherwise ask for gigabytes.
constexpr cmsUInt32Number kMaxAllocation = 64u << 20;

void* boundedMalloc(cmsContext, cmsUInt32Number size) {
    return size == 0 || size > kMaxAllocation ? nullptr : std::malloc(size);
}
void boundedFree(cmsContext, void* at) {
    std::free(at);
}
// A refused request leaves the old block valid and still owned by lcms2, as a failed realloc does.
// Size 0 is refused too, since realloc may free the block for it.
void* boundedRealloc(cmsContext, void* at, cmsUInt32Number size) {
    return size == 0 || size > kMaxAllocation ? nullptr : std::realloc(at, size);
}

// The three null entries are optional: lcms2 then builds its zeroing, array and duplicating
// allocations on the functions given here, so the bound covers those as well.
cmsPluginMemHandler boundedMemory = {
    {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr},
    boundedMalloc,
    boundedFree,
    boundedRealloc,
    nullptr,
    nullptr,
    nullptr};

// Failures are noticed by the null profiles and transforms they leave, so the message is dropped.
void ignoreError(cmsContext, cmsUInt32Number, const char*) {}

struct ContextDelete {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
// lcms2's profile and transform handles are both plain void pointers. Separate deleters give them
// distinct owner types, so one cannot be closed as the other.
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDelete {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using TContext = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDelete>;
using TProfile = std::unique_ptr<void, ProfileClose>;
using TTransform = std::unique_ptr<void, TransformDelete>;

// QImage's 32-bit formats as bytes in memory.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number kRgb32 = TYPE_BGRA_8;
// A 32-bit pixel is the number 0xAARRGGBB, so in little-endian memory its bytes run B, G, R, A and
// alpha comes last.
constexpr int kAlphaByte = 3;
#else
constexpr cmsUInt32Number kRgb32 = TYPE_ARGB_8;
constexpr int kAlphaByte = 0;
#endif

// The caller owns the curve and must free it. Null when lcms2 cannot build it.
cmsToneCurve* curveOf(cmsContext context, const TTaggedColour& tagged) {
    using TCurve = TTaggedColour::TCurve;
    switch (tagged.curve) {
    case TCurve::Srgb: {
        // Type 4 takes g, a, b, c, d and gives (aX + b)^g from d upwards and cX below. For X = 0.5
        // that is ((0.5 + 0.055) / 1.055)^2.4, about 0.214 of full light.
        const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(context, 4, p);
    }
    case TCurve::Rec709: {
        // The BT.709 camera curve turned round, from stored value to light. The straight part ends
        // at 0.081, which is 4.5 times 0.018.
        const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
        return cmsBuildParametricToneCurve(context, 4, p);
    }
    case TCurve::Gamma:
        return cmsBuildGamma(context, tagged.gamma);
    case TCurve::Linear:
        return cmsBuildGamma(context, 1.0);
    }
    return nullptr;
}

TProfile taggedProfile(cmsContext context, const TTaggedColour& tagged) {
    const auto& c = tagged.chromaticities;
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false.
    // Gamma is checked whatever the curve, so a bad one refuses even a colour tagged with the sRGB
    // curve.
    if (std::any_of(c.begin(), c.end(), [](double v) { return !(v > 0.0 && v < 1.0); }) ||
        !(tagged.gamma > 0.1 && tagged.gamma < 10.0))
        return nullptr;
    // The eight numbers are x, y pairs in the order white, red, green, blue.
    const cmsCIExyY white{c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    cmsToneCurve* curve = curveOf(context, tagged);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    TProfile profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
    // The profile holds its own copies of the curve, so the one passed three times is freed once
    // here, whether or not the profile was made.
    cmsFreeToneCurve(curve);
    return profile;
}

std::string taggedName(const TTaggedColour& tagged) {
    // A default TTaggedColour stands for sRGB. The comparison is exact, so primaries that differ
    // by mere rounding are named as the picture's own.
    const TTaggedColour srgb;
    std::string name =
        tagged.chromaticities == srgb.chromaticities ? "sRGB primaries" : "own primaries";
    char gamma[32];
    switch (tagged.curve) {
    case TTaggedColour::TCurve::Srgb:
        return name + ", sRGB curve";
    case TTaggedColour::TCurve::Rec709:
        return name + ", BT.709 curve";
    case TTaggedColour::TCurve::Linear:
        return name + ", linear";
    case TTaggedColour::TCurve::Gamma:
        // toSrgb asks for the name even when taggedProfile has refused the gamma, so the number
        // may be of any length; snprintf cuts it to the buffer.
        std::snprintf(gamma, sizeof gamma, ", gamma %.2f", tagged.gamma);
        return name + gamma;
    }
    return name;
}

std::string profileName(cmsHPROFILE profile) {
    // Zeroed because lcms2 may write nothing when the profile has no description; the text then
    // reads as empty and the general name is returned.
    char text[128] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    std::string name;
    for (const char c : text) {
        if (c == 0)
            break;
        // The description comes from the picture, so bytes outside printable ASCII, control
        // characters among them, become question marks.
        name += c >= 0x20 && c < 0x7f ? c : '?';
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "ICC profile" : name;
}

/// Runs the transform in place over the rows, in bands on a few threads for a large raster.
void transformRows(cmsHTRANSFORM transform, uchar* rows, int width, int height,
                   std::size_t stride) {
    // Source and destination are the same rows. That works because each transform passed in writes
    // pixels as wide as those it reads: 4 bytes to 4, or 8 to 8.
    const auto band = [=](int first, int count) {
        cmsDoTransformLineStride(
            transform, rows + static_cast<std::size_t>(first) * stride,
            rows + static_cast<std::size_t>(first) * stride, static_cast<cmsUInt32Number>(width),
            static_cast<cmsUInt32Number>(count), static_cast<cmsUInt32Number>(stride),
            static_cast<cmsUInt32Number>(stride), 0, 0);
    };
    constexpr std::int64_t kPixelsABand = 256 * 1024;
    // One thread for each full 262,144 pixels, from 1 to 8 and no more than the processor has; the
    // inner clamp also covers hardware_concurrency giving 0. With three or more cores, 1000 x 1000
    // gives 3 threads and a step of 334, so bands of 334, 334 and 332 rows.
    const int threads = static_cast<int>(std::clamp<std::int64_t>(
        std::int64_t{width} * height / kPixelsABand, 1,
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8)));
    const int step = (height + threads - 1) / threads;
    // A jthread joins when destroyed, so the function returns after every band is finished and the
    // caller may use the rows at once.
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads));
    for (int first = step; first < height; first += step) {
        const int count = std::min(step, height - first);
        try {
            helpers.emplace_back(band, first, count);
        } catch (const std::system_error&) {
            band(first, count); // no thread to spare: done here
        }
    }
    // The first band is done on the calling thread, which is why the loop above starts at the
    // second.
    band(0, std::min(step, height));
}

/// Whether the transform of QImage's 32-bit pixels gives every colour of a grid over the cube
/// back within one step: a profile that is sRGB already, under whatever name.
bool keepsEveryColour(cmsHTRANSFORM transform) {
    // Steps of 17 reach both 0 and 255, giving 16 levels a channel and 4096 colours.
    std::vector<QRgb> grid;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
                grid.push_back(qRgb(r, g, b));
    std::vector<QRgb> out(grid.size());
    cmsDoTransform(transform, grid.data(), out.data(), static_cast<cmsUInt32Number>(grid.size()));
    // A difference of one is put down to rounding. Alpha is not compared.
    return std::equal(grid.begin(), grid.end(), out.begin(), [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
               std::abs(qBlue(a) - qBlue(b)) <= 1;
    });
}

} // namespace

// Members are destroyed in reverse order, so the transforms and profiles go before the context
// they were made in. Keep the context first.
struct TColourConversion::Lcms {
    TContext context;
    TProfile source;
    TProfile target;                   // sRGB, or for a grey source grey with sRGB's curve
    std::vector<std::uint8_t> grey8;   // a grey source: the sRGB grey of each 8-bit level
    std::vector<std::uint16_t> grey16; // and of each 16-bit level
    TTransform rgb32;                  // an RGB source: QImage's 32-bit pixels, alpha kept

    // Null when lcms2 cannot link the two profiles. The pixel formats must suit their colour
    // spaces.
    TTransform transform(cmsUInt32Number from, cmsUInt32Number to,
                         cmsUInt32Number flags = 0) const {
        // Without the one-pixel cache a transform may be shared by threads.
        return TTransform(cmsCreateTransformTHR(context.get(), source.get(), from, target.get(), to,
                                                INTENT_PERCEPTUAL, flags | cmsFLAGS_NOCACHE));
    }
};

TColourConversion::TColourConversion(std::unique_ptr<Lcms> lcms, TInput input, std::string name)
    : lcms_(std::move(lcms)), input_(input), name_(std::move(name)) {}

// Defined here because Lcms is a complete type in this file, which unique_ptr needs to delete it.
TColourConversion::~TColourConversion() = default;

// Null does not tell a failure from a source that is practically sRGB already; either way there is
// no conversion to apply.
std::unique_ptr<TColourConversion> TColourConversion::toSrgb(const TColourSource& source) {
    using TKind = TColourSource::TKind;
    if (source.kind != TKind::Icc && source.kind != TKind::Tagged)
        return nullptr;
    auto lcms = std::make_unique<Lcms>();
    lcms->context.reset(cmsCreateContext(&boundedMemory, nullptr));
    if (!lcms->context)
        return nullptr;
    cmsContext context = lcms->context.get();
    cmsSetLogErrorHandlerTHR(context, ignoreError);
    std::string name;
    if (source.kind == TKind::Icc) {
        // The header's size: lcms2 would read a profile cut short as far as it goes.
        const auto& icc = source.icc;
        // The first four bytes give the profile's size, big-endian. One that claims 3144 bytes but
        // has 3000 is refused, while extra bytes after the claimed size are accepted. The 128 is
        // the length of an ICC header.
        if (icc.size() < 128 || (std::uint32_t{icc[0]} << 24 | std::uint32_t{icc[1]} << 16 |
                                 std::uint32_t{icc[2]} << 8 | icc[3]) > icc.size())
            return nullptr;
        lcms->source.reset(cmsOpenProfileFromMemTHR(
            context, source.icc.data(), static_cast<cmsUInt32Number>(source.icc.size())));
        if (lcms->source)
            name = profileName(lcms->source.get());
    } else {
        lcms->source = taggedProfile(context, source.tagged);
        name = taggedName(source.tagged);
    }
    if (!lcms->source)
        return nullptr;
    TInput input;
    switch (cmsGetColorSpace(lcms->source.get())) {
    case cmsSigRgbData:
        input = TInput::Rgb;
        lcms->target.reset(cmsCreate_sRGBProfileTHR(context));
        break;
    // With a one-channel target, a grey raster can be converted without becoming a colour one.
    case cmsSigGrayData: {
        input = TInput::Grey;
        const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, p);
        if (!curve)
            return nullptr;
        lcms->target.reset(cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve));
        cmsFreeToneCurve(curve);
        break;
    }
    case cmsSigCmykData:
        // No transform is tried for CMYK here, so a profile lcms2 cannot link shows later, as
        // false from convertCmyk.
        input = TInput::Cmyk;
        lcms->target.reset(cmsCreate_sRGBProfileTHR(context));
        break;
    default:
        return nullptr;
    }
    if (!lcms->target)
        return nullptr;

    // The transform must be possible, and change something.
    bool identity = false;
    if (input == TInput::Rgb) {
        lcms->rgb32 = lcms->transform(kRgb32, kRgb32, cmsFLAGS_COPY_ALPHA);
        if (!lcms->rgb32)
            return nullptr;
        identity = keepsEveryColour(lcms->rgb32.get());
    } else if (input == TInput::Grey) {
        // Needed just to fill the tables; afterwards grey pixels are converted by lookup, without
        // lcms2.
        const TTransform transform = lcms->transform(TYPE_GRAY_16, TYPE_GRAY_16);
        if (!transform)
            return nullptr;
        lcms->grey16.resize(65536);
        for (std::size_t i = 0; i < lcms->grey16.size(); ++i)
            lcms->grey16[i] = static_cast<std::uint16_t>(i);
        // The table starts as the ramp 0 to 65535 and is converted in place, so entry i ends up as
        // the sRGB grey of level i.
        cmsDoTransform(transform.get(), lcms->grey16.data(), lcms->grey16.data(), 65536);
        lcms->grey8.resize(256);
        identity = true;
        for (std::size_t i = 0; i < 256; ++i) {
            // 257 maps 8 bits onto 16 exactly, as 255 * 257 = 65535. Adding 128 before dividing
            // rounds to the nearest level, and the largest result, 65663 / 257, is still 255.
            lcms->grey8[i] = static_cast<std::uint8_t>((lcms->grey16[i * 257] + 128) / 257);
            identity = identity && std::abs(int(i) - int(lcms->grey8[i])) <= 1;
        }
    }
    if (identity)
        return nullptr;
    return std::unique_ptr<TColourConversion>(
        new TColourConversion(std::move(lcms), input, std::move(name)));
}

// On false the colours are unconverted, though a premultiplied 64-bit raster may by then have
// become RGBA64.
bool TColourConversion::convert(QImage& raster) const {
    if (input_ == TInput::Cmyk || raster.isNull())
        return false;
    const bool grey = input_ == TInput::Grey;
    const auto lut8 = [&](std::uint8_t& level) { level = lcms_->grey8[level]; };
    switch (raster.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8: {
        // The pixels are indexes, so converting the colour table converts the picture, whatever
        // its size.
        QList<QRgb> table = raster.colorTable();
        if (grey) {
            for (QRgb& entry : table)
                entry = qRgba(lcms_->grey8[qRed(entry)], lcms_->grey8[qGreen(entry)],
                              lcms_->grey8[qBlue(entry)], qAlpha(entry));
        } else {
            cmsDoTransform(lcms_->rgb32.get(), table.data(), table.data(),
                           static_cast<cmsUInt32Number>(table.size()));
        }
        raster.setColorTable(table);
        break;
    }
    case QImage::Format_Grayscale8:
        // The transform of an RGB source reads four bytes a pixel, which a one-channel raster does
        // not have.
        if (!grey)
            return false;
        for (int y = 0; y < raster.height(); ++y) {
            std::uint8_t* row = raster.scanLine(y);
            std::for_each(row, row + raster.width(), lut8);
        }
        break;
    case QImage::Format_Grayscale16:
        if (!grey)
            return false;
        for (int y = 0; y < raster.height(); ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(raster.scanLine(y));
            for (int x = 0; x < raster.width(); ++x)
                row[x] = lcms_->grey16[row[x]];
        }
        break;
    case QImage::Format_RGBA64_Premultiplied:
        // The curves apply to the colour itself, not to the colour scaled by alpha:
        // half-transparent white is stored as about 32768 and would be converted as a mid grey.
        raster.convertTo(QImage::Format_RGBA64);
        [[fallthrough]];
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64: {
        if (grey) {
            for (int y = 0; y < raster.height(); ++y) {
                auto* row = reinterpret_cast<std::uint16_t*>(raster.scanLine(y));
                // These formats hold R, G, B, A in memory order on either byte order, so the
                // fourth sample is the one to skip, not kAlphaByte.
                for (int x = 0; x < 4 * raster.width(); ++x)
                    if (x % 4 != 3)
                        row[x] = lcms_->grey16[row[x]];
            }
            break;
        }
        const TTransform transform =
            lcms_->transform(TYPE_RGBA_16, TYPE_RGBA_16, cmsFLAGS_COPY_ALPHA);
        if (!transform)
            return false;
        transformRows(transform.get(), raster.bits(), raster.width(), raster.height(),
                      static_cast<std::size_t>(raster.bytesPerLine()));
        break;
    }
    default: {
        // The remaining formats are brought to 8 bits a channel first, unpremultiplied, which is
        // the layout rgb32 and kAlphaByte describe.
        if (raster.format() != QImage::Format_RGB32 && raster.format() != QImage::Format_ARGB32)
            raster.convertTo(raster.hasAlphaChannel() ? QImage::Format_ARGB32
                                                      : QImage::Format_RGB32);
        if (grey) {
            for (int y = 0; y < raster.height(); ++y) {
                std::uint8_t* row = raster.scanLine(y);
                for (int x = 0; x < 4 * raster.width(); ++x)
                    if (x % 4 != kAlphaByte)
                        lut8(row[x]);
            }
            break;
        }
        transformRows(lcms_->rgb32.get(), raster.bits(), raster.width(), raster.height(),
                      static_cast<std::size_t>(raster.bytesPerLine()));
    }
    }
    // Replaces whatever colour space the raster carried, so that colour-aware code does not apply
    // the source's profile a second time.
    raster.setColorSpace(QColorSpace::SRgb);
    return true;
}

// Each pixel's four ink bytes are replaced in place by one QImage 32-bit pixel; stride is in
// bytes. When this returns false the rows still hold the CMYK samples.
bool TColourConversion::convertCmyk(uchar* rows, int width, int height, std::size_t stride,
                                    bool inverted) const {
    if (input_ != TInput::Cmyk)
        return false;
    // In the reversed format 255 means no ink and 0 full ink.
    const TTransform transform = lcms_->transform(inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, kRgb32);
    if (!transform)
        return false;
    transformRows(transform.get(), rows, width, height, stride);
    for (int y = 0; y < height; ++y) {
        uchar* row = rows + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            row[4 * x + kAlphaByte] = 0xff; // the transform leaves the K sample there
    }
    return true;
}

} // namespace blobview
