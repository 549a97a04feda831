#include "picture/PngDecoder.h"

#include "core/Errors.h"
#include "picture/PngDirectDecoder.h"

#include <QtEndian>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace blobview {

namespace {

struct PngSource {
    std::span<const std::uint8_t> bytes;
    const TDecodeContext& context;
    std::size_t position = 0;
    char message[256] = {};
    bool readingEnd = false; // every row is decoded; what follows is read for its checks
    bool endMissing = false; // the bytes ended after the rows, before IEND was read whole
    bool cancelled = false;  // the caller asked to stop
};

[[noreturn]] void onError(png_structp png, png_const_charp text) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", text);
    png_longjmp(png, 1);
}

// libpng's warnings concern ancillary data (profiles, text chunks): the pixels are complete.
void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->bytes.size() - source->position) {
        source->endMissing = source->readingEnd;
        png_error(png, "The PNG data ends too early");
    }
    std::memcpy(out, source->bytes.data() + source->position, count);
    source->position += count;
}

/// The libpng read and info structs; destroyed on every path.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~PngReader() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

/// The libpng calls. On failure libpng longjmps back here; no object with a destructor lives
/// in this frame across those calls, so the jump skips no clean-up.
bool runDecode(PngReader& reader, PngSource& source, QImage& raster) {
    png_structp png = reader.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, onRead);
    png_read_info(png, reader.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, reader.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (!rasterFits(width, height)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s", rasterTooLargeMessage(width, height).c_str());
        png_error(png, text);
    }

    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, reader.info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    // 16-bit alpha stays 16-bit where the raster fits: eight bits of colour and of alpha,
    // each rounded, can put a composite two levels off.
    const bool deep =
        depth == 16 && (colour & PNG_COLOR_MASK_ALPHA) && rasterFits(width, height, 8);
    if (depth == 16 && !deep)
        png_set_scale_16(png);
    if (!(colour & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    if (deep) {
        // QImage's 64-bit layout: red, green, blue, alpha as native 16-bit integers.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        png_set_swap(png);
#endif
    } else {
        // Rows land directly in QImage's 32-bit layout: 0xAARRGGBB as a native integer.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        png_set_bgr(png);
        if (!alpha)
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
#else
        if (alpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
#endif
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, reader.info);
    if (png_get_rowbytes(png, reader.info) != std::size_t{width} * (deep ? 8 : 4))
        png_error(png, "Unsupported PNG pixel layout");

    raster = QImage(static_cast<int>(width), static_cast<int>(height),
                    deep    ? QImage::Format_RGBA64
                    : alpha ? QImage::Format_ARGB32
                            : QImage::Format_RGB32);
    if (raster.isNull())
        png_error(png, "Not enough memory for the decoded PNG picture");
    uchar* const base = raster.bits();
    const auto stride = static_cast<std::size_t>(raster.bytesPerLine());
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            if (source.context.cancelRequested()) {
                source.cancelled = true;
                png_error(png, "cancelled");
            }
            png_read_row(png, base + y * stride, nullptr);
        }
    // Reads up to and including IEND, so a damaged chunk after the pixels still fails; a
    // file that merely ends before IEND has given every row.
    source.readingEnd = true;
    png_read_end(png, nullptr);
    return true;
}

} // namespace

TDecodedImage decodePngWithLibpng(std::span<const std::uint8_t> bytes,
                                  const TDecodeContext& context) {
    // libpng reads past the IHDR before it reports the size, so a huge picture is refused
    // from the IHDR's own bytes first (signature, length, "IHDR", width, height).
    if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        const auto be32 = [&](std::size_t at) {
            return std::int64_t{bytes[at]} << 24 | std::int64_t{bytes[at + 1]} << 16 |
                   std::int64_t{bytes[at + 2]} << 8 | std::int64_t{bytes[at + 3]};
        };
        if (!rasterFits(be32(16), be32(20)))
            throw EInvalidGraphic(rasterTooLargeMessage(be32(16), be32(20)));
    }
    PngSource source{bytes, context};
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (reader.png)
        reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info)
        throw EInvalidGraphic("Not enough memory to decode the PNG picture");
    QImage raster;
    if (!runDecode(reader, source, raster)) {
        if (source.cancelled)
            throw EDecodeCancelled();
        if (!source.endMissing)
            throw EInvalidGraphic(source.message);
    }
    const QSize size = raster.size();
    return {std::move(raster), size, source.endMissing ? bytes.size() : source.position};
}

TDecodedImage decodePng(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
    if (auto decoded = decodePngDirect(bytes, context))
        return std::move(*decoded);
    return decodePngWithLibpng(bytes, context);
}

} // namespace blobview
