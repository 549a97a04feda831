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
    if (b.size() < 16 || std::string_view(reinterpret_cast<const char*>(b.data() + 4), 4) != "ftyp")
        return {};
    const std::size_t size =
        std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 | std::size_t{b[2]} << 8 | b[3];
    // Major brand, minor version, then whole four-byte brands; a real box is small.
    if (size < 16 || size > 4096 || size > b.size() || size % 4 != 0)
        return {};
    std::vector<std::string_view> brands{
        std::string_view(reinterpret_cast<const char*>(b.data() + 8), 4)};
    for (std::size_t at = 16; at + 4 <= size; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(b.data() + at), 4);
    return brands;
}

bool holds(const std::vector<std::string_view>& brands, std::string_view brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

enum class Flavour { None, Hevc, Av1 };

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
    if (value > max)
        value = static_cast<std::uint16_t>(max);
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + max / 2) / max);
}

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
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    const std::uint32_t max = (std::uint32_t{1} << (bits > 0 && bits <= 16 ? bits : 8)) - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        auto* out = reinterpret_cast<QRgb*>(raster.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::uint8_t c[4] = {0, 0, 0, 255};
            for (int i = 0; i < channels; ++i) {
                if (deep) {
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

TDecodedImage decodeHeif(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    // The library refuses any image of more pixels than a square of this side: the same
    // bound as every raster, so a huge grid or tile is never allocated.
    heif_context_set_maximum_image_size_limit(context.get(), 8192);
    check(format, heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                             bytes.size(), nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(format, heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

    // The size with rotation applied; 10 and 12 bits are decoded at 16 bits a sample first.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    if (!rasterFits(width, height, deep ? 8 : 4))
        throw EInvalidGraphic(rasterTooLargeMessage(width, height));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0; // irot and imir are part of the picture
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    check(format,
          heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()));
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    QImage raster = toRaster(image.get(), alpha, deep);
    if (raster.isNull())
        throw EInvalidGraphic(std::string("Cannot decode the ") + format.name + " picture");
    const QSize size = raster.size();
    return {std::move(raster), size, bytes.size()};
}

} // namespace blobview
