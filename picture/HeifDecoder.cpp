/*
 * Recognises HEIF and AVIF files by their leading brands and decodes the primary image, or a
 * thumbnail large enough for the display, to an 8-bit QImage through libheif. Measuring and
 * decoding both open the file with openHeif() and pick the image with coveringThumbnail(), so they
 * agree on the size for the same arguments. Decoding then checks the bounds, has libheif produce
 * interleaved RGB, and converts that row by row in toRaster(). The input bytes are never copied by
 * the context, so they must outlive it.
 */
#include "picture/HeifDecoder.h"

#include "core/Errors.h"

#include <algorithm>
#include <libheif/heif.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace blobview {

namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

/// The brands of a leading "ftyp" box: major first, then the compatible ones. Empty when the
/// bytes do not open with a whole, well-formed ftyp box.
std::vector<std::string_view> ftypBrands(std::span<const std::uint8_t> b) {
    // The box starts with a four-byte size and the type; 16 bytes also hold the major brand and
    // the minor version.
    if (b.size() < 16 || std::string_view(reinterpret_cast<const char*>(b.data() + 4), 4) != "ftyp")
        return {};
    // The size is big-endian and counts the whole box: 00 00 00 18 is 24 bytes, which leaves room
    // for two compatible brands, at 16 and 20.
    const std::size_t size =
        std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 | std::size_t{b[2]} << 8 | b[3];
    // Major brand, minor version, then whole four-byte brands; a real box is small.
    if (size < 16 || size > 4096 || size > b.size() || size % 4 != 0)
        return {};
    // The views point into `b`, so the result is valid only as long as those bytes are.
    std::vector<std::string_view> brands{
        std::string_view(reinterpret_cast<const char*>(b.data() + 8), 4)};
    // Starts past the minor version at bytes 12 to 15, which is no brand.
    for (std::size_t at = 16; at + 4 <= size; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(b.data() + at), 4);
    return brands;
}

bool holds(const std::vector<std::string_view>& brands, std::string_view brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

enum class Flavour { None, Hevc, Av1 };

// The major brand decides, except for the generic "mif1", where the list is searched: with "avif"
// and neither "heic" nor "heix" it is Av1, otherwise Hevc, even if the list names none of the
// three.
Flavour flavourOf(std::span<const std::uint8_t> bytes) {
    const auto brands = ftypBrands(bytes);
    if (brands.empty())
        return Flavour::None;
    const std::string_view major = brands.front();
    if (major == "heic" || major == "heix")
        return Flavour::Hevc;
    if (major == "avif" || major == "avis")
        return Flavour::Av1;
    if (major == "mif1")
        return holds(brands, "avif") && !holds(brands, "heic") && !holds(brands, "heix")
                   ? Flavour::Av1
                   : Flavour::Hevc;
    return Flavour::None;
}

// The library's own message is appended only when there is one, so the text never ends in a bare
// colon.
[[noreturn]] void fail(const TPictureFormat& format, const heif_error& error) {
    std::string text = std::string("Cannot decode the ") + format.name + " picture";
    if (error.message && *error.message)
        text += std::string(": ") + error.message;
    throw EInvalidGraphic(text);
}

void check(const TPictureFormat& format, const heif_error& error) {
    if (error.code != heif_error_Ok)
        fail(format, error);
}

/// One 16-bit sample of `bits` significant bits to 8, rounded to the nearest level.
inline std::uint8_t reduce(std::uint16_t value, std::uint32_t max) {
    // Without the clamp a sample above the range would give more than 255 and wrap in the cast.
    if (value > max)
        value = static_cast<std::uint16_t>(max);
    // Adding half of max rounds instead of truncating: a 10-bit 512 gives (130560 + 511) / 1023 =
    // 128, and max itself gives 255.
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + max / 2) / max);
}

// `alpha` and `deep` must match the chroma the image was decoded with, as they set the samples per
// pixel and the bytes per sample read here. A missing plane or an empty size gives a null image,
// which the caller reports; a failed allocation throws.
QImage toRaster(const heif_image* image, bool alpha, bool deep) {
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0)
        return {};
    QImage raster(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (raster.isNull())
        throw std::bad_alloc();
    const int channels = alpha ? 4 : 3;
    // The significant bits, not the storage width, set the range: 10 bits stored in 16 give a max
    // of 1023. A count outside 1 to 16 falls back to 8, which also keeps the shift in range.
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    const std::uint32_t max = (std::uint32_t{1} << (bits > 0 && bits <= 16 ? bits : 8)) - 1;
    for (int y = 0; y < height; ++y) {
        // Rows are `stride` bytes apart, which may be more than their pixels take; the product is
        // widened first so that it cannot overflow an int.
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        auto* out = reinterpret_cast<QRgb*>(raster.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Alpha starts opaque and stays so when only three channels are read.
            std::uint8_t c[4] = {0, 0, 0, 255};
            for (int i = 0; i < channels; ++i) {
                if (deep) {
                    // Samples are two bytes each: with three channels, the green of pixel 2 is
                    // sample 7, at byte 14.
                    const std::uint8_t* s = row + 2 * (x * channels + i); // little-endian
                    c[i] = reduce(static_cast<std::uint16_t>(s[0] | s[1] << 8), max);
                } else {
                    c[i] = row[x * channels + i];
                }
            }
            out[x] = qRgba(c[0], c[1], c[2], c[3]);
        }
    }
    return raster;
}

} // namespace

bool isHeifFile(std::span<const std::uint8_t> bytes) {
    return flavourOf(bytes) == Flavour::Hevc;
}

bool isAvifFile(std::span<const std::uint8_t> bytes) {
    return flavourOf(bytes) == Flavour::Av1;
}

namespace {

using THandle = std::unique_ptr<heif_image_handle, HandleRelease>;

/// Whether a thumbnail is shown as its main image is: the same alpha and the same colour
/// profile (which decodeImage takes from the main image and applies to what is decoded).
bool showsAsMain(const heif_image_handle* main, const heif_image_handle* thumb) {
    if ((heif_image_handle_has_alpha_channel(main) != 0) !=
        (heif_image_handle_has_alpha_channel(thumb) != 0))
        return false;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(main);
    if (type != heif_image_handle_get_color_profile_type(thumb))
        return false;
    // Coded profiles are compared by the four fields that define the colours. Both are allocated
    // by the library and freed here whatever the outcome; one that is still null counts as
    // different.
    if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* a = nullptr;
        heif_color_profile_nclx* b = nullptr;
        heif_image_handle_get_nclx_color_profile(main, &a);
        heif_image_handle_get_nclx_color_profile(thumb, &b);
        const bool same = a && b && a->color_primaries == b->color_primaries &&
                          a->transfer_characteristics == b->transfer_characteristics &&
                          a->matrix_coefficients == b->matrix_coefficients &&
                          a->full_range_flag == b->full_range_flag;
        heif_nclx_color_profile_free(a);
        heif_nclx_color_profile_free(b);
        return same;
    }
    if (type == heif_color_profile_type_not_present)
        return true;
    // Equal sizes come first, so both buffers can be sized alike; a profile that cannot be read
    // makes the thumbnail unfit.
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(main);
    if (size != heif_image_handle_get_raw_color_profile_size(thumb))
        return false;
    std::vector<std::uint8_t> a(size), b(size);
    return heif_image_handle_get_raw_color_profile(main, a.data()).code == heif_error_Ok &&
           heif_image_handle_get_raw_color_profile(thumb, b.data()).code == heif_error_Ok && a == b;
}

/// The smallest thumbnail of `main` that covers `displaySize` in both axes and shows as the
/// main image does; none for an empty size (full size asked for) or when no thumbnail fits.
THandle coveringThumbnail(const heif_image_handle* main, QSize displaySize) {
    if (displaySize.isEmpty())
        return {};
    const int count = heif_image_handle_get_number_of_thumbnails(main);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(main, ids.data(), count);
    THandle best;
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        // A thumbnail that cannot be opened is passed over, since the main image can still be
        // decoded.
        if (heif_image_handle_get_thumbnail(main, id, &raw).code != heif_error_Ok || !raw)
            continue;
        THandle thumb(raw);
        const int w = heif_image_handle_get_width(thumb.get());
        const int h = heif_image_handle_get_height(thumb.get());
        // Both axes must cover the display, so a thumbnail is only ever scaled down: for 200 x
        // 150, one of 160 x 120 is rejected and 320 x 240 is accepted. One larger than the main
        // image is rejected too.
        if (w < displaySize.width() || h < displaySize.height() ||
            w > heif_image_handle_get_width(main) || h > heif_image_handle_get_height(main) ||
            !showsAsMain(main, thumb.get()))
            continue;
        // Areas are compared in 64 bits, and the first of two equal ones is kept.
        if (!best || std::int64_t{w} * h < std::int64_t{heif_image_handle_get_width(best.get())} *
                                               heif_image_handle_get_height(best.get()))
            best = std::move(thumb);
    }
    return best;
}

// Members are destroyed in reverse order, so the handle is released before its context; keep
// `primary` last.
struct TOpened {
    std::unique_ptr<heif_context, ContextFree> context;
    THandle primary;
};

TOpened openHeif(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    TOpened opened;
    opened.context.reset(heif_context_alloc());
    if (!opened.context)
        throw std::bad_alloc();
    // The library refuses any image of more pixels than a square of this side: the same
    // bound as every raster, so a huge grid or tile is never allocated.
    heif_context_set_maximum_image_size_limit(opened.context.get(), 8192);
    // The limit above has to be set before this reading starts. The context refers to `bytes` from
    // here on, as later decoding still reads from them.
    check(format, heif_context_read_from_memory_without_copy(opened.context.get(), bytes.data(),
                                                             bytes.size(), nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(format, heif_context_get_primary_image_handle(opened.context.get(), &rawHandle));
    opened.primary.reset(rawHandle);
    return opened;
}

} // namespace

// Gives the size of the raster decodeHeif() would produce for the same display size, from the
// handles alone, without decoding pixels. Failures, running out of memory included, come back as
// no size rather than as an exception.
std::optional<QSize> heifDecodedSize(const TPictureFormat& format,
                                     std::span<const std::uint8_t> bytes, QSize displaySize) {
    try {
        const TOpened opened = openHeif(format, bytes);
        const THandle thumb = coveringThumbnail(opened.primary.get(), displaySize);
        const heif_image_handle* chosen = thumb ? thumb.get() : opened.primary.get();
        const QSize size(heif_image_handle_get_width(chosen), heif_image_handle_get_height(chosen));
        if (size.isEmpty())
            return std::nullopt;
        return size;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TDecodedImage decodeHeif(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                         QSize displaySize) {
    const TOpened opened = openHeif(format, bytes);
    const heif_image_handle* primary = opened.primary.get();
    // The picture's size is the main image's, with rotation applied, whatever is decoded.
    const QSize full(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary));
    const THandle thumb = coveringThumbnail(primary, displaySize);
    heif_image_handle* handle = thumb ? thumb.get() : opened.primary.get();

    // 10 and 12 bits are decoded at 16 bits a sample first.
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // The luma depth alone decides; it selects the chroma below and how toRaster() reads the
    // samples.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    // Checked on the declared size before decoding allocates anything. The last argument is 8 for
    // deep images, since four 16-bit samples take 8 bytes a pixel.
    if (!rasterFits(width, height, deep ? 8 : 4))
        throw EInvalidGraphic(rasterTooLargeMessage(width, height));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0; // irot and imir are part of the picture
    // Deep output is asked for in little-endian order on every platform, which is the byte order
    // toRaster() assembles.
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    check(format, heif_decode_image(handle, &rawImage, heif_colorspace_RGB, chroma, options.get()));
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    // A damaged file can decode to another size than it declares (a grid of tiles larger than
    // the grid): its raster would escape the bound checked above.
    if (heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height)
        throw EInvalidGraphic(std::string("Cannot decode the ") + format.name + " picture");
    QImage raster = toRaster(image.get(), alpha, deep);
    if (raster.isNull())
        throw EInvalidGraphic(std::string("Cannot decode the ") + format.name + " picture");
    // With a thumbnail the raster is smaller than the picture, and both are reported: a 4000 x
    // 3000 image shown from a 320 x 240 thumbnail returns that small raster with the size 4000 x
    // 3000.
    const QSize size = thumb ? full : raster.size();
    return {std::move(raster), size, bytes.size()};
}

} // namespace blobview
