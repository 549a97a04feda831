/*
 * Checks the JPEG encoder by reading its output back in three ways: through a raw libjpeg
 * decompressor that exposes the header, through a marker walk over the bytes, and through the
 * project's own decoder. Expected values come from libjpeg itself, either as default tables set up
 * in a compressor that never compresses anything or as a complete reference file compared byte for
 * byte. The other tests follow transparent pixels from a PNG field through loading, encoding and
 * decoding, and probe the largest side length the encoder accepts.
 */
#include "picture/JpegEncoder.h"

#include "core/Errors.h"
#include "picture/JpegDecoder.h"
#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <set>

using namespace blobview;
using fixtures::Bytes;

namespace {

// The manager has to stay the first member: libjpeg only hands back a pointer to it, and onError
// casts that pointer to the whole struct to reach the jump buffer.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default one ends the process. The jump lands
// in Header::read, so it is valid only while that call is still running.
[[noreturn]] void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

/// A decompressor that has read a JPEG's header, keeping its APPn and COM markers.
struct Header {
    jpeg_decompress_struct info{};
    Errors errors{};
    bool created = false;
    bool ok = false;

    explicit Header(const Bytes& bytes) {
        // jpeg_std_error fills in the whole manager, so error_exit is replaced after it. Both come
        // before the decompressor is created, because creation can already report an error.
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = onError;
        ok = read(bytes);
    }
    ~Header() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
    // A copy's info.err would still point into the source object, and both destructors would
    // release the same libjpeg memory.
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;

private:
    bool read(const Bytes& bytes) {
        // Returns 0 on the direct call; a libjpeg error in any call below comes back here with 1
        // and makes the read fail.
        if (setjmp(errors.jump))
            return false;
        // Set before the call, so the destructor also runs after a failed creation;
        // jpeg_destroy_decompress copes with that, as the zeroed info has no memory manager yet.
        created = true;
        jpeg_create_decompress(&info);
        // libjpeg discards these markers unless told to save them before the header is read.
        // 0xffff exceeds the longest possible payload, so none is cut short.
        jpeg_save_markers(&info, JPEG_COM, 0xffff);
        for (int m = 0; m < 16; ++m)
            jpeg_save_markers(&info, JPEG_APP0 + m, 0xffff);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        return true;
    }
};

/// The marker codes before the first scan, and how many scans the file holds.
struct Layout {
    // In file order without the leading SOI; SOS and EOI are included, restart markers are not.
    std::vector<int> markers;
    int scans = 0;
};

// Walks from marker to marker, starting after the two SOI bytes, and stops at EOI, at the end of
// the data or where no 0xff stands.
Layout layoutOf(const Bytes& b) {
    Layout layout;
    std::size_t at = 2;
    while (at + 2 <= b.size() && b[at] == 0xff) {
        const int code = b[at + 1];
        layout.markers.push_back(code);
        if (code == 0xd9 || at + 4 > b.size())
            break;
        // Big-endian, and it counts its own two bytes but not the marker's: FF DB 00 43 gives 67,
        // so the next marker lies 69 bytes on.
        const std::size_t length = std::size_t{b[at + 2]} << 8 | b[at + 3];
        at += 2 + length;
        if (code == 0xda) { // skip the entropy-coded data up to the next real marker
            ++layout.scans;
            // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so neither ends
            // the scan.
            while (at + 1 < b.size() &&
                   !(b[at] == 0xff && b[at + 1] != 0x00 && (b[at + 1] < 0xd0 || b[at + 1] > 0xd7)))
                ++at;
        }
    }
    return layout;
}

/// libjpeg's own encoding of `image` from R, G, B triples with its defaults at quality 75:
/// what the export's settings describe.
Bytes referenceEncode(const QImage& image) {
    fixtures::JpegOptions defaults;
    defaults.quality = 75;
    return fixtures::jpegFile(image, defaults);
}

} // namespace

TEST(JpegEncoder, WritesBaselineYCbCrWithTheDefaultsAtQuality75) {
    QImage grey(40, 24, QImage::Format_Grayscale8);
    grey.fill(90);
    const std::pair<const char*, QImage> cases[] = {
        {"colour", fixtures::patternImage(40, 24)},
        {"grey", grey},
        {"palette", fixtures::patternImage(40, 24).convertToFormat(QImage::Format_Indexed8)},
        {"1 x 1", fixtures::patternImage(1, 1)},
    };
    // libjpeg's own quality-75 quantisation tables and its standard Huffman tables.
    jpeg_compress_struct reference{};
    jpeg_error_mgr referenceErrors{};
    reference.err = jpeg_std_error(&referenceErrors);
    jpeg_create_compress(&reference);
    reference.in_color_space = JCS_RGB;
    reference.input_components = 3;
    // Picks the file's colour space from in_color_space, which therefore has to be set first.
    jpeg_set_defaults(&reference);
    jpeg_set_quality(&reference, 75, TRUE);

    for (const auto& [label, image] : cases) {
        const Bytes jpeg = encodeJpeg(image);
        Header header(jpeg);
        ASSERT_TRUE(header.ok) << label;
        const auto& info = header.info;
        EXPECT_EQ(info.image_width, static_cast<JDIMENSION>(image.width())) << label;
        EXPECT_EQ(info.image_height, static_cast<JDIMENSION>(image.height())) << label;
        EXPECT_FALSE(info.progressive_mode) << label;
        EXPECT_FALSE(info.arith_code) << label;
        EXPECT_EQ(info.data_precision, 8) << label;
        // Holds for the grey and palette images too: they are also written as three components.
        ASSERT_EQ(info.num_components, 3) << label;
        EXPECT_EQ(info.jpeg_color_space, JCS_YCbCr) << label;
        EXPECT_EQ(info.comp_info[0].h_samp_factor, 2) << label;
        EXPECT_EQ(info.comp_info[0].v_samp_factor, 2) << label;
        for (int c = 1; c < 3; ++c) {
            EXPECT_EQ(info.comp_info[c].h_samp_factor, 1) << label;
            EXPECT_EQ(info.comp_info[c].v_samp_factor, 1) << label;
        }
        EXPECT_EQ(info.restart_interval, 0u) << label;
        EXPECT_TRUE(info.saw_JFIF_marker) << label;
        EXPECT_EQ(info.JFIF_major_version, 1) << label;
        EXPECT_EQ(info.JFIF_minor_version, 1) << label;
        EXPECT_EQ(info.density_unit, 0) << label;
        EXPECT_EQ(info.X_density, 1) << label;
        EXPECT_EQ(info.Y_density, 1) << label;
        EXPECT_FALSE(info.saw_Adobe_marker) << label;

        // The JFIF APP0 is the only APPn or comment marker.
        int saved = 0;
        for (auto* m = info.marker_list; m; m = m->next, ++saved) {
            EXPECT_EQ(m->marker, JPEG_APP0) << label;
            // Keeps the five-byte comparison below inside the marker's data.
            ASSERT_GE(m->data_length, 5u);
            EXPECT_EQ(std::memcmp(m->data, "JFIF\0", 5), 0) << label;
        }
        EXPECT_EQ(saved, 1) << label;

        // SOF0 (baseline), one scan, nothing but tables and the frame around it.
        const Layout layout = layoutOf(jpeg);
        EXPECT_EQ(layout.scans, 1) << label;
        ASSERT_FALSE(layout.markers.empty());
        EXPECT_EQ(layout.markers.back(), 0xd9) << label;
        const std::multiset<int> codes(layout.markers.begin(), layout.markers.end());
        EXPECT_EQ(codes.count(0xc0), 1u) << label;
        for (int code : codes)
            EXPECT_TRUE(code == 0xe0 || code == 0xdb || code == 0xc0 || code == 0xc4 ||
                        code == 0xda || code == 0xd9)
                << label << ": marker 0x" << std::hex << code;

        // Table 0 serves luma, table 1 both chroma components, which is why slot 2 must be empty.
        for (int t = 0; t < 2; ++t) {
            ASSERT_NE(info.quant_tbl_ptrs[t], nullptr) << label;
            for (int i = 0; i < DCTSIZE2; ++i)
                EXPECT_EQ(info.quant_tbl_ptrs[t]->quantval[i],
                          reference.quant_tbl_ptrs[t]->quantval[i])
                    << label << " table " << t << " entry " << i;
            for (const auto& [ours, theirs] :
                 {std::pair{info.dc_huff_tbl_ptrs[t], reference.dc_huff_tbl_ptrs[t]},
                  std::pair{info.ac_huff_tbl_ptrs[t], reference.ac_huff_tbl_ptrs[t]}}) {
                ASSERT_NE(ours, nullptr) << label;
                EXPECT_EQ(std::memcmp(ours->bits, theirs->bits, sizeof ours->bits), 0) << label;
                EXPECT_EQ(std::memcmp(ours->huffval, theirs->huffval, sizeof ours->huffval), 0)
                    << label;
            }
        }
        EXPECT_EQ(info.quant_tbl_ptrs[2], nullptr) << label;
    }
    jpeg_destroy_compress(&reference);
}

TEST(JpegEncoder, EqualsLibjpegsOwnEncodingOfTheColourValues) {
    // Alpha is dropped, not blended: a transparent raster encodes like its opaque colours.
    QImage image(48, 40, QImage::Format_ARGB32);
    // The factors keep each channel within a byte: x * 5 reaches 235, y * 6 reaches 234 and blue
    // falls no lower than 114. Every third diagonal is fully transparent.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 5, y * 6, 255 - x * 3, (x + y) % 3 == 0 ? 0 : 255));
    const QImage opaque = image.convertToFormat(QImage::Format_RGB32); // keeps the colours
    EXPECT_EQ(encodeJpeg(image), referenceEncode(opaque));
    EXPECT_EQ(encodeJpeg(opaque), referenceEncode(opaque));
}

TEST(JpegEncoder, TransparentPngPixelsKeepTheirColourValues) {
    QImage image(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, x < 16 ? qRgba(200, 30, 40, 0) : qRgba(20, 60, 210, 255));
    const auto field = std::make_shared<const TPictureBytes>(fixtures::qtFile(image, "png"));
    const auto picture = loadPictureField(field, {639, 480});
    ASSERT_NE(picture, nullptr);

    const Bytes jpeg = encodeJpeg(picture->raster());
    const auto decoded = decodeJpeg(jpeg, {});
    EXPECT_EQ(decoded.size, QSize(32, 32));
    // The colours meet at x = 16, a boundary of the 16-pixel units of 4:2:0, and both samples lie
    // well away from it, so the tolerance only has to absorb coding loss.
    EXPECT_TRUE(fixtures::colourNear(decoded.raster.pixelColor(4, 16), QColor(200, 30, 40), 12));
    EXPECT_TRUE(fixtures::colourNear(decoded.raster.pixelColor(28, 16), QColor(20, 60, 210), 12));
}

TEST(JpegEncoder, RefusesSizesAJpegCannotHold) {
    for (const QSize size : {QSize(65501, 1), QSize(1, 65501), QSize(0, 0)}) {
        // The empty size becomes a null image, which must be refused with the same message naming
        // the limit.
        const QImage image = size.isEmpty() ? QImage() : QImage(size, QImage::Format_RGB32);
        try {
            encodeJpeg(image);
            ADD_FAILURE() << size.width() << "x" << size.height() << " was encoded";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_NE(e.message().find("65500"), std::string::npos) << e.message();
        }
    }
    // Exactly at the limit, one pixel narrower than the refused 65501, so an off-by-one in the
    // check shows here.
    QImage widest(65500, 1, QImage::Format_RGB32);
    widest.fill(Qt::white);
    EXPECT_EQ(decodeJpeg(encodeJpeg(widest), {}).size, QSize(65500, 1));
}
