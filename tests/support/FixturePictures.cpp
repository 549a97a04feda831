/*
 * Builds picture files in memory for tests, both well-formed ones and ones whose headers claim
 * sizes their data does not hold. The JPEG writers share compress(), each passing a lambda that
 * sets its own parameters; several then patch, cut or extend the finished bytes. PNGs come either
 * from libpng, which is fed row by row through a callback, or from pngOfLayout(), which filters
 * and compresses the samples itself and wraps them with pngChunk(). bareJpegDecode() goes the
 * other way and yields a raster to compare with. Nothing is kept between calls.
 */
#include "support/FixturePictures.h"

#include "tools/picturewriters/GifEncoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace fixtures {

namespace {

// A fixture that cannot be written is a broken test: stop loudly.
[[noreturn]] void onJpegError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::fprintf(stderr, "fixture JPEG writer failed: %s\n", message);
    // libjpeg requires that error_exit does not return. Aborting meets that without a setjmp in
    // compress().
    std::abort();
}

/// Runs libjpeg over `image`; `configure` adjusts the parameters after the defaults.
template <typename Configure>
Bytes compress(const QImage& source, J_COLOR_SPACE inSpace, int components, Configure configure) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = onJpegError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. The final
    // pointer and size are stored only by jpeg_finish_compress, so both are read after that call,
    // and the caller frees the buffer.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(source.width());
    info.image_height = static_cast<JDIMENSION>(source.height());
    info.input_components = components;
    info.in_color_space = inSpace;
    // The defaults depend on in_color_space, which must be set before this call. They also
    // overwrite quality, sampling and scan settings, so `configure` has to run after it.
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(source.width()) * components);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = source.pixel(x, y);
            JSAMPLE* out = row.data() + static_cast<std::size_t>(x) * components;
            if (components == 1) {
                out[0] = static_cast<JSAMPLE>(qGray(p));
            } else if (components == 3) {
                out[0] = static_cast<JSAMPLE>(qRed(p));
                out[1] = static_cast<JSAMPLE>(qGreen(p));
                out[2] = static_cast<JSAMPLE>(qBlue(p));
            } else { // inverted CMYK, as Adobe stores it
                // The brightest channel becomes K and the others are scaled up against it, so that
                // channel * K / 255 gives the colour back. For (200, 30, 40), K is 200 and the
                // samples are 255, 38, 51, 200. Black has K = 0 and takes 255 for the other three,
                // which avoids dividing by zero.
                const int k = std::max({qRed(p), qGreen(p), qBlue(p)});
                out[0] = static_cast<JSAMPLE>(k ? qRed(p) * 255 / k : 255);
                out[1] = static_cast<JSAMPLE>(k ? qGreen(p) * 255 / k : 255);
                out[2] = static_cast<JSAMPLE>(k ? qBlue(p) * 255 / k : 255);
                out[3] = static_cast<JSAMPLE>(k);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied before the free, since destroying the compressor leaves this buffer to
    // the caller.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
void appendLe16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void appendLe32(Bytes& out, std::uint32_t v) {
    // The low half goes first, and each half is written low byte first: 0x01020304 becomes 04 03
    // 02 01.
    appendLe16(out, v & 0xffff);
    appendLe16(out, v >> 16);
}
void appendBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The halves meet at width / 2 rounded down: a width of 5 gives two left columns and three
    // right ones, and a width of 1 gives only the right colour.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x < width / 2 ? kPatternLeft : kPatternRight).rgb());
    return image;
}

::testing::AssertionResult colourNear(QColor actual, QColor expected, int tolerance) {
    // Alpha is not compared, so colours that differ only in opacity count as near.
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not within "
                                         << tolerance << " of " << expected.name().toStdString();
}

Bytes qtFile(const QImage& image, const char* qtFormat) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat);
    if (!writer.write(image))
        throw std::runtime_error(std::string("fixture: Qt cannot write ") + qtFormat + ": " +
                                 writer.errorString().toStdString());
    const QByteArray& data = buffer.data();
    return Bytes(data.begin(), data.end());
}

Bytes gifFile(const QImage& image, int transparent) {
    const QByteArray gif = blobview::encodeGif(image, transparent);
    return Bytes(gif.begin(), gif.end());
}

Bytes jpegFile(const QImage& image, const JpegOptions& options) {
    const bool cmyk = options.colour == JpegColour::Cmyk || options.colour == JpegColour::Ycck;
    const int components = options.colour == JpegColour::Grey ? 1 : cmyk ? 4 : 3;
    const J_COLOR_SPACE inSpace = options.colour == JpegColour::Grey ? JCS_GRAYSCALE
                                  : cmyk                             ? JCS_CMYK
                                                                     : JCS_RGB;
    // info.scan_info will point into this array until compression ends, so it lives outside the
    // lambda, which returns before the first row is written.
    jpeg_scan_info scans[4]{};
    return compress(image, inSpace, components, [&](jpeg_compress_struct& info) {
        // libjpeg keeps CMYK input as CMYK by default, so YCCK has to be asked for. This comes
        // first because jpeg_set_colorspace resets the sampling factors, and
        // jpeg_simple_progression builds its script from the colour space.
        if (options.colour == JpegColour::Ycck)
            jpeg_set_colorspace(&info, JCS_YCCK);
        jpeg_set_quality(&info, options.quality, TRUE);
        // By default the first component is sampled 2x2 against 1x1 for chroma. Lowering it to 1x1
        // puts the three components of a colour picture at the same resolution.
        if (options.fullChroma)
            info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
        if (options.progressive)
            jpeg_simple_progression(&info);
        // Ss, Ah and Al stay zero from the initialisation, so with Se = 63 each scan carries all
        // coefficients of one component at full precision. These assignments come last and replace
        // the progressive script if both options are set.
        if (options.scanPerComponent) {
            for (int c = 0; c < info.num_components; ++c) {
                scans[c].comps_in_scan = 1;
                scans[c].component_index[0] = c;
                scans[c].Se = 63;
            }
            info.scan_info = scans;
            info.num_scans = info.num_components;
        }
    });
}

QImage bareJpegDecode(std::span<const std::uint8_t> jpeg, unsigned scale) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The default error handler stays in place, and it exits the process on a fatal error, so
    // callers must pass a JPEG that libjpeg can read.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header fills in default decoding parameters, so these settings must come after it
    // and before the start call, which computes the output size from them. Sizes round up: 17
    // pixels at 1/8 give 3.
    info.scale_num = 1;
    info.scale_denom = scale;
    info.dct_method = JDCT_ISLOW;
    // Bytes in the order B, G, R, 255 match Format_RGB32 on a little-endian machine, so libjpeg
    // can write straight into the image's rows.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

Bytes manyScanJpeg(const QImage& image, int minimumScans) {
    // DC of all components in one scan, then every AC coefficient of every component in its
    // own band, each sent as Al = 10 first and refined one bit at a time down to 0.
    std::vector<jpeg_scan_info> script;
    // Ss, Se, Ah and Al are all zero here, which means the DC coefficient alone at full precision.
    // A progressive file must send a component's DC before its AC bands.
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    dc.component_index[0] = 0;
    dc.component_index[1] = 1;
    dc.component_index[2] = 2;
    script.push_back(dc);
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k <= 63; ++k)
            for (int al = 10; al >= 0; --al) {
                jpeg_scan_info scan{};
                scan.comps_in_scan = 1;
                scan.component_index[0] = component;
                scan.Ss = k;
                scan.Se = k;
                // Ah = 0 marks the first pass over a band. A refinement must name the previous
                // pass's Al as its Ah, so al = 9 goes with Ah = 10, and al = 0 with Ah = 1.
                scan.Ah = al == 10 ? 0 : al + 1;
                scan.Al = al;
                script.push_back(scan);
            }
    // The script has a fixed length of 1 + 3 * 63 * 11 = 2080 scans. `minimumScans` is only
    // checked against it and does not shorten it.
    if (static_cast<int>(script.size()) < minimumScans)
        throw std::runtime_error("fixture: too many scans asked for");
    return compress(image, JCS_RGB, 3, [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 90, TRUE);
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    });
}

Bytes repeatedScanJpeg(const QImage& image, int repeats) {
    // The DC scan, then all AC coefficients in one scan at full precision: once coded, a band
    // that is complete may be coded again by another first scan, and libjpeg takes each copy.
    jpeg_scan_info script[2] = {};
    script[0].comps_in_scan = 1;
    script[1].comps_in_scan = 1;
    script[1].Ss = 1;
    script[1].Se = 63;
    // One component keeps the script at two scans. The DC scan leaves Ss and Se at zero, and the
    // second covers coefficients 1 to 63 with Ah = Al = 0, so no refinement follows.
    Bytes bytes = compress(image, JCS_GRAYSCALE, 1, [&](jpeg_compress_struct& info) {
        info.scan_info = script;
        info.num_scans = 2;
    });
    // Zero can stand for "not found" because the search starts behind the two-byte start-of-image
    // marker. Entropy-coded data cannot look like a scan marker, since a 0xff in it is followed by
    // a stuffed zero.
    std::size_t lastScan = 0;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xda)
            lastScan = i;
    if (lastScan == 0 || bytes.size() < lastScan + 2)
        throw std::runtime_error("fixture: no scan in the JPEG");
    // The copy runs from the scan marker up to the end-of-image marker. The Huffman table stands
    // before the scan and stays defined, so the copies need none of their own. With the scan at
    // 600 in a 1000-byte file a copy is 398 bytes, and three repeats give 998 + 3 * 398 + 2 = 2194
    // bytes.
    const Bytes copy(bytes.begin() + static_cast<std::ptrdiff_t>(lastScan), bytes.end() - 2);
    bytes.resize(bytes.size() - 2); // the end-of-image marker goes after the copies
    for (int i = 0; i < repeats; ++i)
        bytes.insert(bytes.end(), copy.begin(), copy.end());
    bytes.insert(bytes.end(), {0xff, 0xd9});
    return bytes;
}

Bytes withJpegFrameSize(Bytes jpeg, int width, int height) {
    // Looks for the first frame marker byte by byte. The bound i + 9 < size keeps the writes up to
    // i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const std::uint8_t code = jpeg[i + 1];
        // Start-of-frame markers: C0 to CF but DHT (C4), JPG (C8) and DAC (CC).
        if (jpeg[i] == 0xff && code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 &&
            code != 0xcc) {
            // Marker, two length bytes and one precision byte come first, then height before
            // width, both big-endian. A width of 5000 (0x1388) is stored as 13 88. Values above
            // 65535 lose their upper bits.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("fixture: no frame header in the JPEG");
}

Bytes jpegClaimingSize(int width, int height, bool progressive) {
    return withJpegFrameSize(jpegFile(patternImage(16, 16), {JpegColour::Rgb, progressive}), width,
                             height);
}

Bytes arithmeticJpegWithEmptyScan(int width, int height) {
    Bytes bytes = compress(patternImage(16, 16), JCS_GRAYSCALE, 1, [](jpeg_compress_struct& info) {
        // Arithmetic coding changes the start-of-frame code, but it stays within the range that
        // withJpegFrameSize() accepts.
        info.arith_code = TRUE;
        info.write_JFIF_header = FALSE;
    });
    bytes = withJpegFrameSize(std::move(bytes), width, height);
    std::size_t scan = 2;
    while (scan + 4 < bytes.size() && !(bytes[scan] == 0xff && bytes[scan + 1] == 0xda))
        ++scan;
    if (scan + 4 >= bytes.size())
        throw std::runtime_error("fixture: no scan in the JPEG");
    // Keep the scan header, drop its data, end the file.
    const std::size_t data = scan + 2 + (std::size_t{bytes[scan + 2]} << 8 | bytes[scan + 3]);
    bytes.resize(data);
    bytes.insert(bytes.end(), {0xff, 0xd9});
    return bytes;
}

Bytes pngClaimingSize(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes chunk;
    append(chunk, "IHDR");
    appendBe32(chunk, width);
    appendBe32(chunk, height);
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, not interlaced
    // The length counts the 13 data bytes only, while the CRC below covers the type as well, 17
    // bytes in all. That is why type and data are gathered in `chunk` first.
    appendBe32(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    appendBe32(out, static_cast<std::uint32_t>(
                        crc32(0, chunk.data(), static_cast<unsigned>(chunk.size()))));
    return out;
}

Bytes bmpClaimingSize(std::int32_t width, std::int32_t height) {
    Bytes out;
    append(out, "BM");
    appendLe32(out, 54); // file size: headers only
    appendLe32(out, 0);
    appendLe32(out, 54); // pixel data offset
    appendLe32(out, 40); // BITMAPINFOHEADER
    // The cast keeps the bit pattern, so a negative height is stored in two's complement, which
    // BMP reads as rows running from top to bottom.
    appendLe32(out, static_cast<std::uint32_t>(width));
    appendLe32(out, static_cast<std::uint32_t>(height));
    appendLe16(out, 1);
    appendLe16(out, 24);
    // The six zero fields are compression (none), image size, the two resolutions and the two
    // colour counts. They complete the 40 bytes of the info header.
    for (int i = 0; i < 6; ++i)
        appendLe32(out, 0);
    return out;
}

namespace {

/// A PNG written by libpng: `row(y)` gives row y's samples as libpng takes them.
template <typename Row>
Bytes libpngFile(int width, int height, int depth, int colourType, int interlace, Row row) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with longjmp, since no error callback was given
    // above.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "fixture PNG writer failed\n");
        std::abort();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t n) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // This gives 7 passes for Adam7 and 1 otherwise. libpng wants every full-width row in each
    // pass and picks the pixels itself, so row(y) must return the same samples each time it is
    // called for a given y.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

Bytes interlacedPng(const QImage& image) {
    // RGBA8888 stores its bytes as R, G, B, A on any machine, which is the order libpng expects,
    // so rows are passed without copying.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    return libpngFile(rgba.width(), rgba.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                      [&](int y) { return rgba.constScanLine(y); });
}

Bytes greyAlpha16Png(const QImage& image) {
    const QImage deep = image.convertToFormat(QImage::Format_RGBA64);
    // One buffer serves every row, at four bytes a pixel. Its content holds only until the next
    // call, which is enough because png_write_row is done with a row when it returns.
    std::vector<std::uint8_t> row(std::size_t(deep.width()) * 4);
    return libpngFile(deep.width(), deep.height(), 16, PNG_COLOR_TYPE_GRAY_ALPHA,
                      PNG_INTERLACE_NONE, [&](int y) {
                          const auto* p = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
                          for (int x = 0; x < deep.width(); ++x) {
                              const quint16 grey = p[x].red(), alpha = p[x].alpha();
                              // PNG stores 16-bit samples high byte first, so a grey of 0x1234 is
                              // written as 12 34 whatever the machine's byte order.
                              row[std::size_t(x) * 4] = std::uint8_t(grey >> 8);
                              row[std::size_t(x) * 4 + 1] = std::uint8_t(grey);
                              row[std::size_t(x) * 4 + 2] = std::uint8_t(alpha >> 8);
                              row[std::size_t(x) * 4 + 3] = std::uint8_t(alpha);
                          }
                          return row.data();
                      });
}

Bytes pngChunk(std::string_view type, const Bytes& data) {
    Bytes out;
    appendBe32(out, static_cast<std::uint32_t>(data.size()));
    append(out, type);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC skips the four length bytes and covers type and data, so `type` must have exactly
    // four characters. With empty data, as for IEND, it covers the type alone.
    appendBe32(out, libdeflate_crc32(0, out.data() + 4, data.size() + 4));
    return out;
}

Bytes pngOfLayout(const PngLayout& layout) {
    const int channels = layout.colour == 2   ? 3
                         : layout.colour == 4 ? 2
                         : layout.colour == 6 ? 4
                                              : 1;
    const int bits = channels * layout.depth;
    // Filters compare bytes one whole pixel apart, or one byte apart when pixels are smaller than
    // that: 1-bit grey gives 1, 16-bit RGBA gives 8.
    const std::size_t bpp = std::max(1, bits / 8);
    std::mt19937 random(layout.seed);
    Bytes filtered;
    const auto addPass = [&](std::uint32_t w, std::uint32_t h) {
        // An empty pass adds nothing to the stream, not even filter bytes. Small interlaced
        // pictures have such passes.
        if (w == 0 || h == 0)
            return;
        // Rows are padded to whole bytes: 10 pixels of 2 bits make 20 bits and take 3 bytes.
        // `prior` starts as zeros in each pass, because filtering restarts there.
        const std::size_t rowBytes = (std::size_t{w} * static_cast<std::size_t>(bits) + 7) / 8;
        Bytes prior(rowBytes, 0), row(rowBytes);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (auto& b : row)
                b = static_cast<std::uint8_t>(random());
            if (y == 0)
                std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bpp), 0);
            // The types are 0 none, 1 left, 2 above, 3 average and 4 Paeth. The cycle restarts
            // with each pass, so a pass needs at least five rows to use them all.
            const int filter = static_cast<int>(y % 5);
            filtered.push_back(static_cast<std::uint8_t>(filter));
            for (std::size_t i = 0; i < rowBytes; ++i) {
                // a is the byte to the left, b the one above and c the one above left, all taken
                // from unfiltered samples. Bytes outside the picture count as zero.
                const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i],
                          c = i >= bpp ? prior[i - bpp] : 0;
                // Paeth estimates a + b - c and takes the nearest neighbour, with ties going to a,
                // then b. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is chosen.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predictor[] = {0, a, b, (a + b) / 2,
                                         pa <= pb && pa <= pc ? a
                                         : pb <= pc           ? b
                                                              : c};
                // The difference wraps modulo 256: sample 10 with predictor 20 is stored as 246,
                // and a decoder gets 246 + 20 = 266, which is 10 again.
                filtered.push_back(static_cast<std::uint8_t>(row[i] - predictor[filter]));
            }
            prior = row;
        }
    };
    if (!layout.interlaced) {
        addPass(layout.width, layout.height);
    } else {
        // Adam7 pass p takes every dx-th column from x0 and every dy-th row from y0, and the
        // division rounds up. A width of 10 gives the first pass 2 columns (0 and 8) and the
        // second 1 (column 4). The comparison with the offset keeps the unsigned subtraction from
        // wrapping.
        const std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1},
                            dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p)
            addPass(layout.width > x0[p] ? (layout.width - x0[p] + dx[p] - 1) / dx[p] : 0,
                    layout.height > y0[p] ? (layout.height - y0[p] + dy[p] - 1) / dy[p] : 0);
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    // The bound is the largest size the compressed data can have, so the buffer is big enough. The
    // resize then cuts it to the size actually written.
    Bytes stream(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    stream.resize(libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                           stream.data(), stream.size()));
    libdeflate_free_compressor(compressor);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    appendBe32(header, layout.width);
    appendBe32(header, layout.height);
    header.insert(header.end(), {static_cast<std::uint8_t>(layout.depth),
                                 static_cast<std::uint8_t>(layout.colour), 0, 0,
                                 static_cast<std::uint8_t>(layout.interlaced ? 1 : 0)});
    const auto put = [&](std::string_view type, const Bytes& data) {
        const Bytes chunk = pngChunk(type, data);
        out.insert(out.end(), chunk.begin(), chunk.end());
    };
    put("IHDR", header);
    // The order matters: PNG wants the palette before the transparency, and both before the first
    // IDAT.
    if (!layout.palette.empty())
        put("PLTE", layout.palette);
    if (!layout.transparency.empty())
        put("tRNS", layout.transparency);
    // The IDAT chunks together carry one zlib stream, so it may be cut at any byte. A stream of
    // 250 bytes with idatSize 100 gives chunks of 100, 100 and 50.
    const std::size_t part = layout.idatSize ? layout.idatSize : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += part)
        put("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() +
                              static_cast<std::ptrdiff_t>(std::min(stream.size(), at + part))));
    put("IEND", {});
    return out;
}

Bytes withHeader(std::string_view text, const Bytes& file) {
    Bytes out;
    // The length covers the text only: "ab" gives 02 00 00 00, the two letters, then the file
    // unchanged.
    appendLe32(out, static_cast<std::uint32_t>(text.size()));
    append(out, text);
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

Bytes truncated(const Bytes& bytes, std::size_t count) {
    // A count beyond the end yields the whole input.
    return Bytes(bytes.begin(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

Bytes withExifThumbnail(const Bytes& jpeg, const Bytes& thumbnail, int orientation,
                        std::uint32_t claimedLength) {
    // Six bytes of Exif signature, then a little-endian TIFF header. Offsets inside the block
    // count from the "II", not from the start of `exif`.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](std::uint32_t v) {
        exif.push_back(static_cast<std::uint8_t>(v));
        exif.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        put16(tag);
        put16(type);
        // An entry takes 12 bytes and holds one value. Little-endian order puts a 16-bit value
        // such as the orientation into the first two bytes of the field, where a reader looks for
        // it.
        put32(1);
        put32(value);
    };
    put16(1); // first directory at 8: the orientation
    entry(0x0112, 3, static_cast<std::uint32_t>(orientation));
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link: 8 + 2 + 12 + 4 = 26, and
    // for the second 26 + 2 + 24 + 4 = 56.
    put32(26); // the second directory follows
    put16(2);
    entry(0x0201, 4, 56); // the thumbnail follows the second directory
    entry(0x0202, 4, claimedLength ? claimedLength : static_cast<std::uint32_t>(thumbnail.size()));
    put32(0);
    exif.insert(exif.end(), thumbnail.begin(), thumbnail.end());
    // The segment length includes its own two bytes but not the marker. It has 16 bits, so the
    // thumbnail may have at most 65535 - 2 - 62 = 65471 bytes. A thumbnail of 1000 bytes gives
    // 1064, written as 04 28.
    const std::size_t length = exif.size() + 2;
    // `jpeg` must have at least its two-byte start-of-image marker, which stays in front of the
    // new segment.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace fixtures
