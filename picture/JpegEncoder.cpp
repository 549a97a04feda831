#include "picture/JpegEncoder.h"

#include "core/Errors.h"
#include "picture/JpegErrors.h"

#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>

namespace blobview {

namespace {

// The encoder reads QImage::Format_RGB32 / Format_ARGB32 rows in place; the fourth byte (alpha)
// is ignored by libjpeg, so colour values are encoded as they are held.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_XRGB;
#endif

void onMessage(j_common_ptr, int) {}

/// The libjpeg compressor and its in-memory output; released on every path.
struct JpegCompressor {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr; // grown by libjpeg with malloc
    unsigned long size = 0;
    bool created = false;

    JpegCompressor() {
        errors.install(reinterpret_cast<j_common_ptr>(&info), jpegRaise, onMessage);
    }
    ~JpegCompressor() {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
};

/// The libjpeg calls. On failure libjpeg longjmps back here; no object with a destructor
/// lives in this frame across those calls, so the jump skips no clean-up.
bool runEncode(JpegCompressor& c, const QImage& rgb32) {
    if (setjmp(c.errors.jump))
        return false;
    c.created = true; // destroying a half-created compressor is safe
    jpeg_create_compress(&c.info);
    jpeg_mem_dest(&c.info, &c.buffer, &c.size);

    c.info.image_width = static_cast<JDIMENSION>(rgb32.width());
    c.info.image_height = static_cast<JDIMENSION>(rgb32.height());
    c.info.input_components = 4;
    c.info.in_color_space = kRgb32Space;
    jpeg_set_defaults(&c.info);
    // The defaults already hold all of the following; they are spelled out because the file
    // format of the export depends on them.
    jpeg_set_colorspace(&c.info, JCS_YCbCr);
    jpeg_set_quality(&c.info, 75, TRUE);
    c.info.comp_info[0].h_samp_factor = 2;
    c.info.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) {
        c.info.comp_info[i].h_samp_factor = 1;
        c.info.comp_info[i].v_samp_factor = 1;
    }
    c.info.optimize_coding = FALSE;
    c.info.arith_code = FALSE;
    c.info.restart_interval = 0;
    c.info.restart_in_rows = 0;
    c.info.dct_method = JDCT_ISLOW;
    c.info.write_JFIF_header = TRUE;
    c.info.JFIF_major_version = 1;
    c.info.JFIF_minor_version = 1;
    c.info.density_unit = 0;
    c.info.X_density = 1;
    c.info.Y_density = 1;
    c.info.write_Adobe_marker = FALSE;

    jpeg_start_compress(&c.info, TRUE);
    const uchar* const base = rgb32.constBits();
    const auto stride = static_cast<std::size_t>(rgb32.bytesPerLine());
    while (c.info.next_scanline < c.info.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION count =
            std::min<JDIMENSION>(16, c.info.image_height - c.info.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(base + (c.info.next_scanline + i) * stride);
        jpeg_write_scanlines(&c.info, rows, count);
    }
    jpeg_finish_compress(&c.info);
    return true;
}

} // namespace

TPictureBytes encodeJpeg(const QImage& raster) {
    const int width = raster.width();
    const int height = raster.height();
    if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide)
        throw EInvalidGraphicOperation(
            "Cannot encode a picture of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels as JPEG: width and height must be from 1 to " + std::to_string(kMaxJpegSide));
    // Palette, grey and premultiplied rasters become plain 32-bit pixels first (the latter
    // un-premultiplied, which is the nearest to the colour values they were made from).
    QImage rgb32 = raster;
    if (rgb32.format() != QImage::Format_RGB32 && rgb32.format() != QImage::Format_ARGB32)
        rgb32 = raster.convertToFormat(raster.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                : QImage::Format_RGB32);
    if (rgb32.isNull())
        throw EInvalidGraphicOperation("Not enough memory to encode the picture as JPEG");

    JpegCompressor compressor;
    if (!runEncode(compressor, rgb32))
        throw EInvalidGraphicOperation(std::string("JPEG encoding failed: ") +
                                       compressor.errors.message);
    return TPictureBytes(compressor.buffer, compressor.buffer + compressor.size);
}

} // namespace blobview
