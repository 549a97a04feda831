#include "picture/PngDecoder.h"

#include "core/Errors.h"
#include "picture/PngChunks.h"
#include "picture/PngDirectDecoder.h"

#include <QtEndian>
#include <cstdio>
#include <cstdlib>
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

/// Every allocation libpng makes goes through here and is refused above `largest`, which is what
/// the picture's rows need: libpng allocates whatever length a chunk declares before it reads
/// the chunk (2 GiB for a text chunk of a 44-byte file), so no chunk may ask for more.
struct PngMemory {
    std::size_t largest;
};

png_voidp boundedMalloc(png_structp png, png_alloc_size_t size) {
    const auto* memory = static_cast<const PngMemory*>(png_get_mem_ptr(png));
    return size <= memory->largest ? std::malloc(size) : nullptr;
}

void boundedFree(png_structp, png_voidp block) {
    std::free(block);
}

/// The largest allocation a decode of `bytes` needs: a row of up to 8 bytes a pixel (16-bit
/// RGBA, or what the transformations widen a row to) with libpng's padding, and a constant for
/// inflate's window and state, the palette and libpng's own structs.
std::size_t largestAllocation(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kConstant = std::size_t{64} << 10;
    const auto header = pngHeader(bytes);
    return kConstant + (header ? 8 * (std::size_t{header->width} + 16) : 0);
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

/// Refuses, before anything is allocated for them, pixels that would not fit in memory and
/// pixels the file's IDAT data cannot inflate to. libpng reads past the IHDR before it reports
/// the size, so the size comes from the IHDR's own bytes (signature, length, "IHDR", width,
/// height).
void refuseWhatCannotFit(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        const auto be32 = [&](std::size_t at) {
            return std::int64_t{bytes[at]} << 24 | std::int64_t{bytes[at + 1]} << 16 |
                   std::int64_t{bytes[at + 2]} << 8 | std::int64_t{bytes[at + 3]};
        };
        if (!rasterFits(be32(16), be32(20)))
            throw EInvalidGraphic(rasterTooLargeMessage(be32(16), be32(20)));
    }
    if (const auto shortfall = pngDataShortfall(bytes))
        throw EInvalidGraphic(*shortfall);
}

TDecodedImage decodeChecked(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
    PngSource source{bytes, context};
    PngMemory memory{largestAllocation(bytes)};
    PngReader reader;
    reader.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, onError, onWarning,
                                          &memory, boundedMalloc, boundedFree);
    if (reader.png) {
        // The pixels need no ancillary chunk but tRNS: the others are skipped unread, without
        // the buffer libpng would allocate for each (and, for a text chunk it cannot allocate,
        // without the misread that follows).
        static constexpr png_byte kIgnored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0"
                                               "pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0"
                                               "zTXt";
        png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kIgnored,
                                    static_cast<int>(sizeof kIgnored / 5));
        png_set_chunk_malloc_max(reader.png, memory.largest);
        reader.info = png_create_info_struct(reader.png);
    }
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

} // namespace

TDecodedImage decodePngWithLibpng(std::span<const std::uint8_t> bytes,
                                  const TDecodeContext& context) {
    refuseWhatCannotFit(bytes);
    return decodeChecked(bytes, context);
}

TDecodedImage decodePng(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
    refuseWhatCannotFit(bytes);
    if (auto decoded = decodePngDirect(bytes, context))
        return std::move(*decoded);
    return decodeChecked(bytes, context);
}

} // namespace blobview
