/*
 * Converts the raster to a byte order libpng takes as it is, then lets libpng push the compressed
 * file piece by piece into one growing vector. libpng reports errors by longjmp, the rest of the
 * program by exceptions, so write turns the jump into false and encodePng turns that into a throw.
 * Writer and the output stay in encodePng's frame, which no jump crosses.
 */
#include "picture/PngEncoder.h"

#include "core/Errors.h"

#include <csetjmp>
#include <new>
#include <png.h>

namespace blobview {

namespace {

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Runs on every way out of encodePng once w exists, also when a create call gave null.
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<TPictureBytes*>(png_get_io_ptr(png));
    bool full = false;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        full = true; // no exception may cross libpng's frames
    }
    // Raised only after the catch block has ended: png_error jumps to write's setjmp and must not
    // leave a handler that way.
    if (full)
        png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

[[noreturn]] void fail() {
    throw EInvalidGraphicOperation("PNG encoder: the picture cannot be written as PNG");
}

/// Fills `out` (reset by the caller on failure); false when libpng gave up. Nothing here may
/// own anything that a longjmp would skip.
bool write(Writer& w, const QImage& image, bool alpha, TPictureBytes& out) {
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, &out, append, flushNothing);
    png_set_IHDR(w.png, w.info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // Row by row because QImage pads its rows to 4 bytes: 3 RGB pixels take 9 bytes but lie 12
    // apart.
    for (int y = 0; y < image.height(); ++y)
        png_write_row(w.png, image.constScanLine(y));
    png_write_end(w.png, nullptr);
    return true;
}

} // namespace

TPictureBytes encodePng(const QImage& raster) {
    if (raster.isNull() || raster.width() <= 0 || raster.height() <= 0)
        fail();
    const bool alpha = raster.hasAlphaChannel();
    const QImage image =
        raster.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        fail();
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!w.png)
        fail();
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        fail();
    TPictureBytes out;
    if (!write(w, image, alpha, out))
        fail();
    return out;
}

} // namespace blobview
