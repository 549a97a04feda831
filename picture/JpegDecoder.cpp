#include "picture/JpegDecoder.h"

#include "core/Errors.h"
#include "picture/JpegCoefficients.h"
#include "picture/JpegErrors.h"
#include "picture/JpegScans.h"
#include "picture/JpegSource.h"
#include "picture/JpegWork.h"

#include <QColorSpace>
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

namespace blobview {

namespace {

// libjpeg writes these straight into the memory layout of QImage::Format_RGB32.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_ARGB;
#endif

// libjpeg's output size at the DCT scale 1/denom: each side divided, rounded up.
QSize jpegScaledSize(QSize frame, int denom) {
    return {(frame.width() + denom - 1) / denom, (frame.height() + denom - 1) / denom};
}

[[noreturn]] void onError(j_common_ptr cinfo) {
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        jpegFail(cinfo, "The JPEG picture is too large: decoding it would need more than "
                        "256 MiB of memory");
    jpegRaise(cinfo);
}

/// The libjpeg decompressor and everything it points to; destroyed on every path.
struct JpegDecompressor : JpegClient {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    JpegSource source;
    const TDecodeContext& context;
    TDecodeBuffers ownBuffers; // for a caller that keeps none: freed with the decompressor
    JpegCoefficients coefficientArrays{context.buffers ? *context.buffers : ownBuffers};
    JpegScanLayout layout; // these two here, not in the frame libjpeg jumps out of
    JpegScanPlan plan;
    /// The work the data pays for, and what the frame and the scans libjpeg started take.
    std::size_t codedBytes = 0; // from the first scan's data to the end
    std::uint64_t workAllowed = 0;
    std::uint64_t work = 0;
    int scansCounted = 0;
    /// The data ran out and libjpeg went on with an inserted end-of-image marker.
    bool endMissing = false;
    bool cancelled = false; ///< the caller asked to stop
    bool created = false;
    const TColourConversion* cmykProfile = nullptr; ///< the file's CMYK profile, if any
    bool profiled = false;                          ///< the CMYK pixels went through it

    JpegDecompressor(std::span<const std::uint8_t> bytes, const TDecodeContext& context);
    ~JpegDecompressor() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;
};

JpegDecompressor& decompressorOf(j_common_ptr cinfo) {
    return static_cast<JpegDecompressor&>(*static_cast<JpegClient*>(cinfo->client_data));
}

// Warnings that leave a complete, correct picture are let through; every other warning means
// missing or damaged data, where libjpeg would hand out a partly grey picture.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace output
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        // Only the end-of-image marker may be missing: a Huffman decoder that still needed
        // data warns again (JWRN_HIT_MARKER), and whether every scan is there is checked at
        // the end. An arithmetic decoder reads zeros past the end without a word, so there a
        // missing end stays a failure.
        if (reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code)
            onError(cinfo);
        decompressorOf(cinfo).endMissing = true;
        ++cinfo->err->num_warnings;
        return;
    case JWRN_ADOBE_XFORM:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
    case JWRN_NOT_SEQUENTIAL:
        ++cinfo->err->num_warnings;
        return;
    default:
        onError(cinfo);
    }
}

[[noreturn]] void tooManyScans(j_common_ptr cinfo) {
    char text[128];
    std::snprintf(text, sizeof text, "The JPEG data has more than %zu scans",
                  jpegScanLimit(*reinterpret_cast<j_decompress_ptr>(cinfo)));
    jpegFail(cinfo, text);
}

[[noreturn]] void tooMuchWork(j_common_ptr cinfo, std::size_t scans) {
    const auto* info = reinterpret_cast<j_decompress_ptr>(cinfo);
    const JpegDecompressor& d = decompressorOf(cinfo);
    char text[256];
    std::snprintf(text, sizeof text,
                  "The JPEG data is too small for its picture: %u x %u pixels in %zu scans "
                  "cannot come from %zu bytes",
                  info->image_width, info->image_height, scans, d.codedBytes);
    jpegFail(cinfo, text);
}

// Called by libjpeg before every row of blocks it decodes or puts out. Arithmetic coding
// reads zeros past the end of its data and progressive scans can skip thousands of blocks in a
// byte, so a few bytes can ask for a huge decode: each scan libjpeg starts adds its blocks, and
// the total must stay within what the data pays for (checked for the whole file beforehand too).
void onProgress(j_common_ptr cinfo) {
    const auto* info = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegDecompressor& d = decompressorOf(cinfo);
    if (d.context.cancelRequested()) {
        d.cancelled = true;
        jpegFail(cinfo, "cancelled");
    }
    if (info->input_scan_number <= d.scansCounted)
        return;
    d.scansCounted = info->input_scan_number;
    if (static_cast<std::size_t>(d.scansCounted) > jpegScanLimit(*info))
        tooManyScans(cinfo);
    d.work += jpegScanBlocks(*info, currentJpegScan(*info, 0));
    if (d.work > d.workAllowed)
        tooMuchWork(cinfo, static_cast<std::size_t>(d.scansCounted));
}

JpegDecompressor::JpegDecompressor(std::span<const std::uint8_t> bytes,
                                   const TDecodeContext& context)
    : source(bytes), context(context) {
    errors.install(reinterpret_cast<j_common_ptr>(&info), onError, onMessage);
    coefficients = &coefficientArrays;
    info.client_data = static_cast<JpegClient*>(this); // kept by jpeg_create_decompress
    progress.progress_monitor = onProgress;
}

void cmykToRgb32(uchar* row, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x) {
        uchar* p = row + 4 * std::size_t{x};
        int c = p[0], m = p[1], y = p[2], k = p[3];
        // Adobe writes CMYK inverted (0 = full ink); a plain CMYK file does not.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const QRgb rgb = qRgb(c * k / 255, m * k / 255, y * k / 255);
        std::memcpy(p, &rgb, sizeof rgb);
    }
}

struct JpegResult {
    QSize size;
    std::size_t consumed = 0;
};

/// The libjpeg calls. On failure libjpeg longjmps back here; no object with a destructor
/// lives in this frame across those calls, so the jump skips no clean-up: the decompressor
/// and the raster belong to the caller.
bool runDecode(JpegDecompressor& d, std::span<const std::uint8_t> bytes, QSize displaySize,
               QImage& raster, JpegResult& result) {
    if (setjmp(d.errors.jump))
        return false;
    d.created = true; // destroying a half-created decompressor is safe
    jpeg_create_decompress(&d.info);
    d.coefficientArrays.install(&d.info);
    d.info.progress = &d.progress;
    // Bounds libjpeg's whole-image coefficient buffers (progressive and multi-scan files).
    d.info.mem->max_memory_to_use = static_cast<long>(kMaxRasterBytes);
    d.source.install(&d.info);
    jpeg_read_header(&d.info, TRUE);
    const JpegScan firstScan = currentJpegScan(d.info, d.source.position());

    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : kRgb32Space;
    d.info.dct_method = JDCT_ISLOW;

    d.info.scale_num = 1;
    d.info.scale_denom = static_cast<unsigned>(jpegScaleDenominator(
        QSize(static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height)),
        displaySize));
    jpeg_calc_output_dimensions(&d.info);
    // A progressive file is read whole before any row is put out; the AC scans of components
    // that a reduced scale decodes from their DC coefficient alone are left out. The plan also
    // tells whether a file that lacks its end marker has every scan (read now: libjpeg frees
    // the frame's description when it finishes).
    const bool oneScan =
        !d.info.progressive_mode && firstScan.componentCount >= d.info.num_components;
    JpegScanLayout& layout = d.layout;
    if (oneScan)
        layout.scans.push_back(firstScan); // it holds every component: no other may follow
    else
        layout = readJpegScans(bytes, firstScan, d.info);
    if (layout.scans.size() > jpegScanLimit(d.info))
        tooManyScans(reinterpret_cast<j_common_ptr>(&d.info));
    if (d.info.progressive_mode) {
        d.plan = planJpegScans(layout, d.info, true);
        if (!d.plan.dropped.empty()) {
            d.source.leaveOut(d.plan.dropped);
            // Smoothing would guess the missing AC coefficients; with every coefficient coded
            // the full decode does not smooth either.
            d.info.do_block_smoothing = FALSE;
        }
    } else if (!oneScan) {
        d.plan = planJpegScans(layout, d.info, false);
    } else {
        d.plan.coefficientsComplete = true;
    }
    if (!rasterFits(d.info.output_width, d.info.output_height)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s",
                      rasterTooLargeMessage(d.info.output_width, d.info.output_height).c_str());
        jpegFail(reinterpret_cast<j_common_ptr>(&d.info), text);
    }
    // The whole file's work, before anything is allocated; libjpeg's scans are counted again
    // as it starts them (onProgress), from the frame's own share.
    d.codedBytes = bytes.size() - std::min(bytes.size(), firstScan.begin);
    d.workAllowed = jpegWorkAllowed(d.codedBytes);
    d.work = jpegFrameBlocks(d.info);
    std::uint64_t planned = d.work;
    for (const JpegScan& scan : layout.scans)
        planned += jpegScanBlocks(d.info, scan);
    if (planned > d.workAllowed)
        tooMuchWork(reinterpret_cast<j_common_ptr>(&d.info), layout.scans.size());

    raster = QImage(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height),
                    QImage::Format_RGB32);
    if (raster.isNull())
        jpegFail(reinterpret_cast<j_common_ptr>(&d.info),
                 "Not enough memory for the decoded JPEG picture");
    uchar* const base = raster.bits();
    const auto stride = static_cast<std::size_t>(raster.bytesPerLine());

    jpeg_start_decompress(&d.info);
    if (d.info.output_components != 4)
        jpegFail(reinterpret_cast<j_common_ptr>(&d.info), "Unsupported JPEG colour layout");
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION count =
            std::min<JDIMENSION>(16, d.info.output_height - d.info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = base + (d.info.output_scanline + i) * stride;
        if (jpeg_read_scanlines(&d.info, rows, count) == 0)
            jpegFail(reinterpret_cast<j_common_ptr>(&d.info), "The JPEG decoder stopped early");
    }
    if (cmyk && d.cmykProfile)
        d.profiled = d.cmykProfile->convertCmyk(base, static_cast<int>(d.info.output_width),
                                                static_cast<int>(d.info.output_height), stride,
                                                d.info.saw_Adobe_marker);
    if (cmyk && !d.profiled)
        for (JDIMENSION y = 0; y < d.info.output_height; ++y)
            cmykToRgb32(base + y * stride, d.info.output_width, d.info.saw_Adobe_marker);

    jpeg_finish_decompress(&d.info);
    // Without its end-of-image marker a file is whole only when every scan it needs is.
    if (d.endMissing && !d.plan.coefficientsComplete)
        jpegFail(reinterpret_cast<j_common_ptr>(&d.info), "Premature end of JPEG file");
    result.size =
        QSize(static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height));
    result.consumed = d.source.position();
    return true;
}

} // namespace

int jpegScaleDenominator(QSize frame, QSize displaySize) {
    if (displaySize.isEmpty())
        return 1;
    for (const int denom : {8, 4, 2}) {
        const QSize scaled = jpegScaledSize(frame, denom);
        if (scaled.width() >= displaySize.width() && scaled.height() >= displaySize.height())
            return denom;
    }
    return 1;
}

QSize jpegDecodeSize(QSize frame, QSize displaySize) {
    return jpegScaledSize(frame, jpegScaleDenominator(frame, displaySize));
}

TDecodedImage decodeJpeg(std::span<const std::uint8_t> bytes, QSize displaySize,
                         const TDecodeContext& context, const TColourConversion* cmykProfile) {
    JpegDecompressor decompressor(bytes, context);
    decompressor.cmykProfile = cmykProfile;
    QImage raster;
    JpegResult result;
    if (!runDecode(decompressor, bytes, displaySize, raster, result)) {
        if (decompressor.cancelled)
            throw EDecodeCancelled();
        throw EInvalidGraphic(decompressor.errors.message);
    }
    if (decompressor.profiled)
        raster.setColorSpace(QColorSpace::SRgb);
    return {std::move(raster), result.size, result.consumed};
}

} // namespace blobview
