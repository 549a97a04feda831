// Picture loading and export encoding against the plain library calls they wrap.
#include "picture/JpegEncoder.h"
#include "picture/PictureField.h"
#include "picture/PngDecoder.h"
#include "picture/WebpDecoder.h"
#include "support/FixturePictures.h"
#include "tools/picturewriters/GifEncoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <memory>
#include <png.h>
#include <random>
#include <stdexcept>
#include <string>
#include <webp/decode.h>

using namespace blobview;

namespace {

// Times picture loading, stretching and JPEG encoding side by side with direct codec or Qt calls
// on the same input. Synthetic rasters are encoded into in-memory files by helpers that keep them
// in function-local statics, so the first benchmark to ask pays for making them and later ones
// share them. Benchmarks fetch their input before the timed loop, which keeps that cost out of the
// figures. Inside the loop a result is handed to DoNotOptimize so that the compiler cannot drop
// the work. The size below is the target that loads and stretches are given.
constexpr QSize kView(639, 480);

/// A photo-like raster: smooth gradients with some noise, so the codecs have real work.
QImage photoLike(int width, int height, int noiseLevel = 12) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed makes repeated runs with the same standard library encode identical pixels,
    // so timings and file sizes stay comparable.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(-noiseLevel, noiseLevel);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One offset serves all three channels, so the noise mostly changes brightness rather
            // than hue.
            const int n = noise(random);
            // The clamp matters at the ends of the gradients: at width 6000, x = 5999 gives 254,
            // and noise of 12 would make 266, which does not fit a channel. The third channel is a
            // sawtooth that falls from 255 to 0 every 1792 steps of x + y, which adds hard
            // diagonal edges to the smooth ramps.
            row[x] = qRgb(std::clamp(x * 255 / width + n, 0, 255),
                          std::clamp(y * 255 / height + n, 0, 255),
                          std::clamp(((x + y) / 7) % 256 + n, 0, 255));
        }
    }
    return image;
}

// The values double as benchmark arguments and as indexes into the fixture array of bigJpeg and
// into kJpegLabels, so a change of order must be made in all of them.
enum class JpegKind { Baseline, Progressive420, Progressive444 };

/// libjpeg-turbo compressing QImage rows in place with the export's settings; the floor any
/// encoder of ours can reach. Errors end the benchmark run.
TPictureBytes bareJpegEncode(const QImage& rgb32, int quality = 75,
                             JpegKind kind = JpegKind::Baseline) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer with size 0 makes jpeg_mem_dest allocate and grow the output itself.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(rgb32.width());
    info.image_height = static_cast<JDIMENSION>(rgb32.height());
    // Four bytes a pixel in B, G, R, unused order is how RGB32 lies in memory on a little-endian
    // machine, so rows go in unconverted. Both fields must be set before jpeg_set_defaults, which
    // derives the file's colour space from the input's.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults sample the first component 2x2 against 1x1 for the others, which is 4:2:0.
    // Lowering it to 1x1 makes all components equal, which is 4:4:4, and has to follow
    // jpeg_set_defaults or it would be overwritten.
    if (kind == JpegKind::Progressive444)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    // The scan script is built from the component count and colour space that jpeg_set_defaults
    // chose, so this too comes after it and before compression starts.
    if (kind != JpegKind::Baseline)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const although the compressor only reads the row. Using
        // constScanLine avoids the deep copy that scanLine could trigger on a shared image.
        JSAMPROW row =
            const_cast<JSAMPROW>(rgb32.constScanLine(static_cast<int>(info.next_scanline)));
        // The call advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last bytes and stores the final address and length in buffer and size;
    // neither may be relied on earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    TPictureBytes bytes(buffer, buffer + size);
    // The library got this block from malloc and jpeg_destroy_compress does not release it, so it
    // is freed here once copied.
    std::free(buffer);
    return bytes;
}

TPictureBytes pngOf(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The writer's default compression: any compression setting of its own stores the rows
    // uncompressed.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw std::runtime_error("cannot write the benchmark PNG");
    return TPictureBytes(buffer.data().begin(), buffer.data().end());
}

/// 6000x4000 photo-like JPEGs at quality 90, made once.
const TSharedPictureBytes& bigJpeg(JpegKind kind = JpegKind::Baseline) {
    static const QImage photo = photoLike(6000, 4000);
    // The first call encodes all three kinds, whichever was asked for. The order must follow
    // JpegKind, whose value picks the element.
    static const TSharedPictureBytes fields[] = {
        std::make_shared<const TPictureBytes>(bareJpegEncode(photo, 90, JpegKind::Baseline)),
        std::make_shared<const TPictureBytes>(bareJpegEncode(photo, 90, JpegKind::Progressive420)),
        std::make_shared<const TPictureBytes>(bareJpegEncode(photo, 90, JpegKind::Progressive444)),
    };
    return fields[static_cast<int>(kind)];
}

const char* const kJpegLabels[] = {"baseline 4:2:0", "progressive 4:2:0", "progressive 4:4:4"};

const TSharedPictureBytes& bigPng() {
    static const TSharedPictureBytes field =
        std::make_shared<const TPictureBytes>(pngOf(photoLike(4000, 3000)));
    return field;
}

// The same gradients as bigPng, with noise of at most one level either way instead of twelve.
const TSharedPictureBytes& smoothPng() {
    static const TSharedPictureBytes field =
        std::make_shared<const TPictureBytes>(pngOf(photoLike(4000, 3000, 1)));
    return field;
}

// Each JPEG benchmark takes the kind as its argument: 0 baseline, 1 and 2 progressive.
void BM_JpegReload_Ours(benchmark::State& state) {
    const auto kind = static_cast<JpegKind>(state.range(0));
    const TSharedPictureBytes& field = bigJpeg(kind);
    for (auto _ : state) {
        // Loading and stretching are both timed, since together they make up a reload. The loader
        // is told the view size, and scaleToFill then brings its raster to exactly 639x480.
        const auto picture = loadPictureField(field, kView);
        if (!picture) {
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            state.SkipWithError("the JPEG did not decode");
            break;
        }
        QImage painted = scaleToFill(picture->raster(), kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel(std::string("6000x4000 ") + kJpegLabels[state.range(0)] + " -> 639x480");
    state.counters["file_MB"] = static_cast<double>(field->size()) / 1e6;
}
BENCHMARK(BM_JpegReload_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_JpegReload_NaiveQt(benchmark::State& state) {
    const TSharedPictureBytes& field = bigJpeg(static_cast<JpegKind>(state.range(0)));
    for (auto _ : state) {
        const QImage full = QImage::fromData(field->data(), static_cast<int>(field->size()));
        // Ignoring the aspect ratio yields exactly 639x480 from a 3:2 photo, the same output size
        // as the benchmark above.
        QImage painted = full.scaled(kView, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel("QImage::fromData + smooth scaled()");
}
BENCHMARK(BM_JpegReload_NaiveQt)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

/// libjpeg-turbo left to itself at 1/8 (every scan, its default smoothing), rows in place.
void BM_JpegDecode_BareLibjpeg8(benchmark::State& state) {
    const TSharedPictureBytes& field = bigJpeg(static_cast<JpegKind>(state.range(0)));
    for (auto _ : state) {
        // One eighth of 6000x4000 is 750x500, which still covers the view. No stretch follows, so
        // this figure is for decoding alone and not for a whole reload.
        const QImage raster = fixtures::bareJpegDecode(*field, 8);
        benchmark::DoNotOptimize(raster.constBits());
    }
    state.SetLabel("jpeg_read_scanlines at 1/8");
}
BENCHMARK(BM_JpegDecode_BareLibjpeg8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

/// The record that would hold the window longest: 104 bytes claiming 65500x65500, its one
/// arithmetic-coded scan empty. Shown as an undecodable picture, after a bounded time.
void BM_JpegReload_EmptyArithmeticScan(benchmark::State& state) {
    const auto field =
        std::make_shared<const TPictureBytes>(fixtures::arithmeticJpegWithEmptyScan(65500, 65500));
    for (auto _ : state) {
        const auto picture = loadPictureField(field, kView);
        // Only the pointer is consumed, so an empty result is fine here and is not reported as an
        // error.
        benchmark::DoNotOptimize(picture.get());
    }
}
// A fixed count of three keeps the library from repeating a slow case until its usual minimum time
// is reached.
BENCHMARK(BM_JpegReload_EmptyArithmeticScan)->Iterations(3)->Unit(benchmark::kMillisecond);

// PNG decoding, interleaved: ours (the direct decode), libpng row by row as the decoder did
// before, and bare libpng's simplified API. Argument 0 is the photo with noise (its deflate
// stream is mostly literals), 1 the same photo smooth (mostly matches, inflating dominates).
const TSharedPictureBytes& pngFor(const benchmark::State& state) {
    return state.range(0) ? smoothPng() : bigPng();
}

// Times the load without a stretch, to compare with the two decode-only benchmarks that follow.
void BM_PngDecode_Ours(benchmark::State& state) {
    const TSharedPictureBytes& field = pngFor(state);
    for (auto _ : state) {
        const auto picture = loadPictureField(field, kView);
        benchmark::DoNotOptimize(picture->raster().constBits());
    }
    state.SetLabel("4000x3000 PNG");
    state.counters["file_MB"] = static_cast<double>(field->size()) / 1e6;
}
BENCHMARK(BM_PngDecode_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngDecode_LibpngPath(benchmark::State& state) {
    const TSharedPictureBytes& field = pngFor(state);
    for (auto _ : state) {
        // Calls the libpng decoder directly, bypassing loadPictureField.
        const TDecodedImage decoded = decodePngWithLibpng(*field);
        benchmark::DoNotOptimize(decoded.raster.constBits());
    }
    state.SetLabel("libpng row by row, the previous path");
}
BENCHMARK(BM_PngDecode_LibpngPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngDecode_BareLibpng(benchmark::State& state) {
    const TSharedPictureBytes& field = pngFor(state);
    for (auto _ : state) {
        png_image image{};
        // The version must be set before the header is read, as libpng checks it.
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, field->data(), field->size());
        // Reading the header fills in the size and the file's own format. Replacing the format
        // between the two calls requests conversion to BGRA, and it must precede PNG_IMAGE_SIZE,
        // which depends on it: 4000 x 3000 x 4 gives 48,000,000 bytes.
        image.format = PNG_FORMAT_BGRA;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, matching the vector's size. The null
        // arguments stand for no background colour and no colour map.
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel("png_image API, BGRA");
}
BENCHMARK(BM_PngDecode_BareLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const QImage& bigOpaque() {
    static const QImage image = photoLike(4000, 3000);
    return image;
}

/// The 4000x3000 photo as a half-transparent non-premultiplied raster, as the PNG decoder
/// returns a picture with alpha.
const QImage& bigTranslucent() {
    static const QImage image = [] {
        // The conversion yields a separate image, so writing alpha below leaves the shared opaque
        // raster untouched.
        QImage argb = bigOpaque().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
            // Alpha cycles through 0 to 255 along the diagonals: x = 100, y = 200 gives 300 % 256
            // = 44. The colour bits are kept as they are, not multiplied by alpha.
            for (int x = 0; x < argb.width(); ++x)
                row[x] = (row[x] & 0x00ffffff) | static_cast<QRgb>((x + y) % 256) << 24;
        }
        return argb;
    }();
    return image;
}

// The stretch as the view does it, against the toolkit's scaler called on the raster as it
// stands (what the view did before), for an opaque and a half-transparent picture.
void BM_Stretch_Ours(benchmark::State& state) {
    const QImage& raster = state.range(0) ? bigTranslucent() : bigOpaque();
    for (auto _ : state) {
        QImage painted = scaleToFill(raster, kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel(state.range(0) ? "4000x3000 ARGB32 -> 639x480" : "4000x3000 RGB32 -> 639x480");
}
// Wall-clock time also covers work done on other threads, which the default measure, the main
// thread's CPU time, would leave out.
BENCHMARK(BM_Stretch_Ours)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Stretch_ToolkitAsIs(benchmark::State& state) {
    const QImage& raster = state.range(0) ? bigTranslucent() : bigOpaque();
    for (auto _ : state) {
        QImage painted = raster.scaled(kView, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel(state.range(0) ? "4000x3000 ARGB32 -> 639x480" : "4000x3000 RGB32 -> 639x480");
}
BENCHMARK(BM_Stretch_ToolkitAsIs)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_JpegEncode_Ours(benchmark::State& state) {
    // The raster is loaded once outside the loop, so only encoding is timed. The bare encoder
    // below starts from a raster obtained in the same way.
    const auto picture = loadPictureField(bigPng(), kView);
    for (auto _ : state) {
        TPictureBytes jpeg = encodeJpeg(picture->raster());
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetLabel("4000x3000 raster");
}
BENCHMARK(BM_JpegEncode_Ours)->Unit(benchmark::kMillisecond);

void BM_JpegEncode_BareLibjpeg(benchmark::State& state) {
    const auto picture = loadPictureField(bigPng(), kView);
    for (auto _ : state) {
        // Uses the default quality 75 and baseline kind. bareJpegEncode reads rows as four-byte
        // BGRX without checking, so the raster must have that layout.
        TPictureBytes jpeg = bareJpegEncode(picture->raster());
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetLabel("libjpeg-turbo, rows in place");
}
BENCHMARK(BM_JpegEncode_BareLibjpeg)->Unit(benchmark::kMillisecond);

/// A 2000x2000 photo-like GIF of 256 colours, made once.
const TSharedPictureBytes& bigGif() {
    static const TSharedPictureBytes field = [] {
        // The GIF encoder is given palette indexes, so the photo is reduced to 8 bits first.
        // Threshold dithering picks a near colour for each pixel without spreading the error to
        // its neighbours.
        const QImage indexed =
            photoLike(2000, 2000).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        const QByteArray gif = encodeGif(indexed);
        return std::make_shared<const TPictureBytes>(gif.begin(), gif.end());
    }();
    return field;
}

void BM_GifReload_Ours(benchmark::State& state) {
    const TSharedPictureBytes& field = bigGif();
    for (auto _ : state) {
        const auto picture = loadPictureField(field, kView);
        if (!picture) {
            state.SkipWithError("the GIF did not decode");
            break;
        }
        QImage painted = scaleToFill(picture->raster(), kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel("2000x2000 GIF -> 639x480");
    state.counters["file_MB"] = static_cast<double>(field->size()) / 1e6;
}
BENCHMARK(BM_GifReload_Ours)->Unit(benchmark::kMillisecond);

/// giflib's DGifSlurp, its first image as an indexed raster with the file's colours, scaled the
/// same way: the floor of a GIF's reload.
void BM_GifReload_BareGiflib(benchmark::State& state) {
    // A read position over the file's bytes, handed to giflib as its user data. It borrows the
    // bytes, so the field must outlive it.
    struct Reader {
        const TPictureBytes& bytes;
        std::size_t at = 0;
    };
    const TSharedPictureBytes& field = bigGif();
    for (auto _ : state) {
        // A new reader for each iteration starts again at byte 0.
        Reader reader{*field};
        int error = 0;
        GifFileType* gif = DGifOpen(
            &reader,
            [](GifFileType* g, GifByteType* to, int length) {
                auto& r = *static_cast<Reader*>(g->UserData);
                // Never copies past the end: with 10 bytes left and 255 requested, 10 are copied
                // and returned, and giflib treats the short count as a failed read.
                const std::size_t n =
                    std::min<std::size_t>(std::size_t(length), r.bytes.size() - r.at);
                std::memcpy(to, r.bytes.data() + r.at, n);
                r.at += n;
                return static_cast<int>(n);
            },
            &error);
        // The null check must come first, since DGifSlurp and ImageCount need an open file.
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
            state.SkipWithError("giflib did not decode the GIF");
            break;
        }
        const SavedImage& image = gif->SavedImages[0];
        // An image's own colour map takes precedence over the file's global one, as the GIF format
        // requires.
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        // Wraps giflib's pixels without copying them. The width is also passed as the line length
        // because giflib packs rows tightly, while QImage would otherwise assume lines padded to
        // four bytes.
        QImage indexed(image.RasterBits, image.ImageDesc.Width, image.ImageDesc.Height,
                       image.ImageDesc.Width, QImage::Format_Indexed8);
        QList<QRgb> colours;
        for (int i = 0; i < map->ColorCount; ++i)
            colours.push_back(qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
        indexed.setColorTable(colours);
        QImage painted = scaleToFill(indexed, kView);
        benchmark::DoNotOptimize(painted.constBits());
        // Closing frees the pixels that the indexed image borrows, so it must stay after the last
        // use of that image.
        DGifCloseFile(gif, &error);
    }
    state.SetLabel("DGifSlurp + the same scale");
}
BENCHMARK(BM_GifReload_BareGiflib)->Unit(benchmark::kMillisecond);

/// A 4000x3000 photo-like lossy WebP at quality 80, made once.
const TSharedPictureBytes& bigWebp() {
    static const TSharedPictureBytes field = [] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "webp");
        writer.setQuality(80);
        if (!writer.write(photoLike(4000, 3000)))
            throw std::runtime_error("cannot write the benchmark WebP");
        return std::make_shared<const TPictureBytes>(buffer.data().begin(), buffer.data().end());
    }();
    return field;
}

void BM_WebpReload_Ours(benchmark::State& state) {
    const TSharedPictureBytes& field = bigWebp();
    for (auto _ : state) {
        const auto picture = loadPictureField(field, kView);
        if (!picture) {
            state.SkipWithError("the WebP did not decode");
            break;
        }
        QImage painted = scaleToFill(picture->raster(), kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel("4000x3000 WebP -> 639x480");
    state.counters["file_MB"] = static_cast<double>(field->size()) / 1e6;
}
BENCHMARK(BM_WebpReload_Ours)->Unit(benchmark::kMillisecond);

/// libwebp's one-call decode, scaled by libwebp to the size that covers the view, then scaled
/// the same way: the floor of a WebP's reload.
void BM_WebpReload_BareLibwebpScaled(benchmark::State& state) {
    const TSharedPictureBytes& field = bigWebp();
    // The size given here has to match the picture made by bigWebp. It is worked out once, outside
    // the timed loop.
    const QSize target = webpDecodeSize(QSize(4000, 3000), kView);
    for (auto _ : state) {
        // Allocated inside the loop, so the cost of a fresh raster counts towards the figure.
        QImage raster(target, QImage::Format_RGB32);
        WebPDecoderConfig config;
        // Resets the whole structure to defaults, so it must come before any field is set.
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_BGRA;
        // With external memory libwebp writes straight into the QImage and allocates no output of
        // its own, so there is no output buffer to free afterwards.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = raster.bits();
        config.output.u.RGBA.stride = static_cast<int>(raster.bytesPerLine());
        config.output.u.RGBA.size = static_cast<std::size_t>(raster.sizeInBytes());
        // The scaled sizes are ignored unless this flag is set. They must equal the raster's
        // dimensions, because the buffer above was sized for exactly that many pixels.
        config.options.use_scaling = 1;
        config.options.scaled_width = target.width();
        config.options.scaled_height = target.height();
        if (WebPDecode(field->data(), field->size(), &config) != VP8_STATUS_OK) {
            state.SkipWithError("libwebp did not decode the WebP");
            break;
        }
        QImage painted = scaleToFill(raster, kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel("WebPDecode with use_scaling + the same scale");
}
BENCHMARK(BM_WebpReload_BareLibwebpScaled)->Unit(benchmark::kMillisecond);

/// What the view did before: Qt's reader decodes the full raster, then it is scaled.
void BM_WebpReload_ToolkitFull(benchmark::State& state) {
    const TSharedPictureBytes& field = bigWebp();
    for (auto _ : state) {
        // Naming the format spares Qt from probing the data. All 4000x3000 pixels are produced
        // before the stretch, unlike in the benchmark above, where libwebp scales while decoding.
        QImage raster = QImage::fromData(field->data(), static_cast<int>(field->size()), "webp");
        QImage painted = scaleToFill(raster, kView);
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.SetLabel("Qt's reader in full + the same scale");
}
BENCHMARK(BM_WebpReload_ToolkitFull)->Unit(benchmark::kMillisecond);

} // namespace
