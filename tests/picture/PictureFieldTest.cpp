/*
 * Checks loadPictureField on small pictures made in memory, from the raw field bytes to the
 * decoded raster. A field either starts with an extension header, which is a four-byte
 * little-endian length and then the extension, or is plain file data recognised by its content.
 * The two paths fail differently: damage behind a header throws EInvalidGraphic, while plain data
 * that cannot be shown gives a null pointer. The table from formatCases() feeds both the decoding
 * and the damage tests. The last tests cover scaleToFill and the range check in TPicture's
 * constructor.
 */
#include "picture/PictureField.h"

#include "core/Errors.h"
#include "support/FixturePictures.h"
#include "tools/picturewriters/CursorFile.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace blobview;
using fixtures::Bytes;

namespace {

// Takes the bytes by value and moves them into shared, constant storage. Tests that compare source
// pointers keep the returned pointer in a variable, because sourceBytes() is expected to point
// into this same buffer.
TSharedPictureBytes blob(Bytes bytes) {
    return std::make_shared<const TPictureBytes>(std::move(bytes));
}

// A literal passed here is measured up to its first zero byte, so text with an embedded zero would
// be cut short. Fields that contain zeros are written as byte lists instead.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

/// Whether two colours differ by at most `tolerance` in each channel.
constexpr int kSide = 32;

// One row of the format table. `make` builds the file anew on each call, so a test may damage its
// copy without affecting another.
struct FormatCase {
    const char* label;
    const char* header;   // the extension header that names the format
    const char* expected; // format name
    std::function<Bytes()> make;
    int tolerance;               // per channel; lossy formats need some
    bool detected;               // found by content detection without a header
    // The bytes before this position stay intact, so the signature still leads to the right
    // decoder. PPM needs 3: a header such as "P6\n32 32\n255\n" is only 13 bytes long, so damage
    // from byte 16 would alter pixel values and leave a valid picture.
    std::size_t garbleFrom = 16; // where damage makes the data invalid, not just other pixels
};

const std::vector<FormatCase>& formatCases() {
    // Built on the first call and kept for the whole run, which makes it valid to return a
    // reference. A new row is picked up by the decoding and the damage tests at once, so its
    // tolerance, `detected` and garbleFrom have to hold for both.
    static const std::vector<FormatCase> cases = {
        {"PNG", "png", "PNG",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "png"); }, 0, true},
        {"XPM", ".XPM", "XPM",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "xpm"); }, 0, true},
        {"BMP", "bmp", "BMP",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "bmp"); }, 0, true},
        {"cursor", "cur", "Windows cursor",
         [] {
             const QByteArray cursor = encodeCursor(fixtures::patternImage(kSide, kSide), 3, 4);
             return Bytes(cursor.begin(), cursor.end());
         },
         0, true},
        {"icon", "ico", "Windows icon",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "ico"); }, 0, true},
        {"Apple icon", "icns", "Apple icon image",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "icns"); }, 0, false},
        {"JPEG", "jpeg", "JPEG",
         [] { return fixtures::jpegFile(fixtures::patternImage(kSide, kSide)); }, 12, true},
        {"TIFF", "tif", "TIFF",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "tiff"); }, 0, true},
        {"GIF", "gif", "GIF",
         [] { return fixtures::gifFile(fixtures::patternImage(kSide, kSide)); }, 0, true},
        {"PPM", "ppm", "PNM",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "ppm"); }, 0, true, 3},
        // Qt's WebP writer is lossy by default.
        {"WebP", "webp", "WebP",
         [] { return fixtures::qtFile(fixtures::patternImage(kSide, kSide), "webp"); }, 12, true},
    };
    return cases;
}

// Samples one pixel in each half, at columns 4 and 28 of 32, well away from the edge between the
// colours where lossy formats blur. The ASSERT on the raster's size comes before the pixels are
// read; when it fails it leaves this helper only, and the calling test carries on.
void expectPattern(const TPicture& picture, int tolerance, const std::string& label) {
    EXPECT_EQ(picture.size(), QSize(kSide, kSide)) << label;
    EXPECT_EQ(picture.width(), kSide) << label;
    EXPECT_EQ(picture.height(), kSide) << label;
    ASSERT_EQ(picture.raster().size(), QSize(kSide, kSide)) << label;
    EXPECT_TRUE(
        fixtures::colourNear(picture.raster().pixelColor(4, 20), fixtures::kPatternLeft, tolerance))
        << label;
    EXPECT_TRUE(fixtures::colourNear(picture.raster().pixelColor(kSide - 4, 20),
                                     fixtures::kPatternRight, tolerance))
        << label;
}

} // namespace

TEST(PictureField, DecodesEveryFormatBehindItsHeaderAndDetectedFormatsWithout) {
    for (const auto& c : formatCases()) {
        const Bytes file = c.make();
        // Kept in a variable because the source pointer is compared with this buffer further down.
        const auto named = blob(fixtures::withHeader(c.header, file));
        const auto picture = loadPictureField(named, {});
        ASSERT_NE(picture, nullptr) << c.label;
        EXPECT_STREQ(picture->format().name, c.expected) << c.label;
        expectPattern(*picture, c.tolerance, c.label);
        // Zero-copy: the source bytes are the field's own, right after the header.
        const std::size_t headerLength = 4 + std::string_view(c.header).size();
        // Equal addresses show that nothing was copied. For "png" the header is 4 + 3 = 7 bytes,
        // so the source has to start at byte 7 of the field.
        EXPECT_EQ(picture->sourceBytes().data(), named->data() + headerLength) << c.label;
        EXPECT_EQ(picture->sourceBytes().size(), file.size()) << c.label;

        const auto plain = loadPictureField(blob(file), {});
        // The Apple icon is the one row marked as not detected: without its header the same valid
        // file must give no picture.
        if (!c.detected) {
            EXPECT_EQ(plain, nullptr) << c.label << " must not be found without a header";
            continue;
        }
        ASSERT_NE(plain, nullptr) << c.label;
        EXPECT_STREQ(plain->format().name, c.expected) << c.label;
        expectPattern(*plain, c.tolerance, c.label);
    }
}

TEST(PictureField, DecodesPlainTextPixmapsAndPalettedGifs) {
    // The text holds two pixels, (200, 30, 40) and (20, 60, 210), which must equal the two pattern
    // colours exactly, as nothing in this format is lossy.
    const auto p3 = loadPictureField(blob(bytesOf("P3\n2 1\n255\n200 30 40 20 60 210\n")), {});
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p3->size(), QSize(2, 1));
    EXPECT_EQ(p3->raster().pixelColor(0, 0), fixtures::kPatternLeft);
    EXPECT_EQ(p3->raster().pixelColor(1, 0), fixtures::kPatternRight);

    // A GIF's transparent index keeps the colour the palette gives it.
    const auto gif = loadPictureField(blob(fixtures::gifFile(fixtures::patternImage(8, 4), 0)), {});
    ASSERT_NE(gif, nullptr);
    // Index 0 is passed as the transparent one and belongs to the left half, so the leftmost pixel
    // loses its opacity while the rightmost keeps it.
    EXPECT_EQ(qAlpha(gif->raster().pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(gif->raster().pixel(7, 0)), 255);
    EXPECT_EQ(gif->raster().pixelColor(7, 0), fixtures::kPatternRight);
}

/// Single-image icon files joined into one file: directory entries first, then the images.
Bytes joinedIcons(const std::vector<Bytes>& parts) {
    // The count goes into a single byte with a zero above it, so this holds for at most 255 parts.
    Bytes joined = {0, 0, 1, 0, static_cast<std::uint8_t>(parts.size()), 0};
    // The first image follows the 6-byte file header and one 16-byte entry per part: with two
    // parts it starts at 6 + 32 = 38.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(parts.size());
    for (const Bytes& part : parts) {
        // Each part must be a single-image icon whose image data begins at byte 22, straight after
        // its file header and its only entry. Width, height and depth are taken over from that
        // entry as they are.
        Bytes entry(part.begin() + 6, part.begin() + 22);
        const auto size = static_cast<std::uint32_t>(part.size() - 22);
        for (int i = 0; i < 4; ++i) {
            // Size and offset are little-endian 32-bit values at bytes 8 and 12 of the entry. The
            // offset must be rewritten, since the part's own value of 22 is wrong once the images
            // stand behind a longer directory.
            entry[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
            entry[12 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        joined.insert(joined.end(), entry.begin(), entry.end());
        offset += size;
    }
    // The images must follow in the same order as their entries, because the offsets were summed
    // in that order.
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin() + 22, part.end());
    return joined;
}

/// A 16 x 16 icon of 8 bits a pixel, every pixel palette colour 0, `colour`.
Bytes palettedIcon(QColor colour) {
    // File header and the start of the one entry: type 1 for an icon, one image, 16 x 16, one
    // plane, 8 bits a pixel. The size and the offset 22 that follow complete the 22 bytes.
    Bytes file = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 8, 0};
    // Bitmap header, 256 palette entries of 4 bytes, one byte a pixel, and a 1-bit mask whose
    // 2-byte rows are padded to 4: 40 + 1024 + 256 + 64 = 1384.
    const std::uint32_t size = 40 + 1024 + 16 * 16 + 16 * 4;
    fixtures::appendLe32(file, size);
    fixtures::appendLe32(file, 22);
    fixtures::appendLe32(file, 40);
    fixtures::appendLe32(file, 16);
    fixtures::appendLe32(file, 32); // the colours and the mask
    fixtures::appendLe16(file, 1);
    fixtures::appendLe16(file, 8);
    // Fills the bitmap header up to its 40 bytes. The zeros mean no compression and, for the
    // palette length, the full 256 colours that the size above counts on.
    file.resize(22 + 40, 0);
    // Palette entries are stored blue, green, red and a zero byte; the resize below supplies that
    // zero.
    file.push_back(static_cast<std::uint8_t>(colour.blue()));
    file.push_back(static_cast<std::uint8_t>(colour.green()));
    file.push_back(static_cast<std::uint8_t>(colour.red()));
    file.resize(22 + size, 0); // the rest of the palette, the pixels, an opaque mask
    return file;
}

TEST(PictureField, IconFilesShowTheirLargestImage) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(fixtures::kPatternLeft);
    QImage large(48, 48, QImage::Format_RGB32);
    large.fill(fixtures::kPatternRight);
    // The small icon comes first, so a decoder that simply took the first entry would show 16 x 16
    // in the left colour and fail.
    const Bytes joined =
        joinedIcons({fixtures::qtFile(small, "ico"), fixtures::qtFile(large, "ico")});
    for (const Bytes& field : {fixtures::withHeader("ico", joined), joined}) {
        const auto picture = loadPictureField(blob(field), {});
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), QSize(48, 48));
        EXPECT_EQ(picture->raster().pixelColor(24, 24), fixtures::kPatternRight);
    }
}

TEST(PictureField, OfIconImagesEquallyLargeTheDeepestIsShown) {
    QImage deep(16, 16, QImage::Format_ARGB32);
    deep.fill(fixtures::kPatternRight);
    // The two images have the same dimensions but different colours, so the colour of one pixel
    // tells which was chosen.
    const Bytes paletted = palettedIcon(fixtures::kPatternLeft),
                full = fixtures::qtFile(deep, "ico");
    // Each image alone is what it claims to be.
    const auto alone = loadPictureField(blob(paletted), {});
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->raster().pixelColor(8, 8), fixtures::kPatternLeft);
    // Both orders are tried so that the position in the directory cannot decide the outcome.
    for (const Bytes& joined : {joinedIcons({paletted, full}), joinedIcons({full, paletted})}) {
        const auto picture = loadPictureField(blob(joined), {});
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), QSize(16, 16));
        EXPECT_EQ(picture->raster().pixelColor(8, 8), fixtures::kPatternRight);
    }
}

TEST(PictureField, DamagedDataIsNoPictureWhenDetectedAndAnErrorWhenNamed) {
    for (const auto& c : formatCases()) {
        const Bytes file = c.make();
        Bytes garbled = file;
        // A fixed sequence, so a failure can be repeated. For PPM the first byte replaced is
        // number 3, which becomes 3 * 37 + 11 = 122, the letter z where the width's digits belong.
        for (std::size_t i = c.garbleFrom; i < garbled.size(); ++i)
            garbled[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::pair<const char*, Bytes> damaged[] = {
            {"cut in half", fixtures::truncated(file, file.size() / 2)},
            {"cut after 20 bytes", fixtures::truncated(file, 20)},
            {"last 4 bytes missing", fixtures::truncated(file, file.size() - 4)},
            {"garbled after its header", garbled},
        };
        for (const auto& [how, bytes] : damaged) {
            const std::string label = std::string(c.label) + ", " + how;
            // Only IEND's CRC is missing: every row is there, and the picture shows (see
            // PngDecoderTest).
            if (std::string_view(c.label) == "PNG" &&
                std::string_view(how) == "last 4 bytes missing")
                continue;
            // A GIF cut short shows what its data holds, the rest transparent (see
            // GifDecoderTest).
            if (std::string_view(c.label) == "GIF" && std::string_view(how) != "cut after 20 bytes")
                continue;
            // Without a header the damaged file must count as no picture, and no exception may
            // escape. Formats that are not detected are tested only behind their header, below.
            if (c.detected) {
                std::unique_ptr<TPicture> picture;
                EXPECT_NO_THROW(picture = loadPictureField(blob(bytes), {})) << label;
                EXPECT_EQ(picture, nullptr) << label;
            }
            EXPECT_THROW(loadPictureField(blob(fixtures::withHeader(c.header, bytes)), {}),
                         EInvalidGraphic)
                << label;
        }
    }
}

TEST(PictureField, EmptyOrUnrecognisedFieldsGiveNoPicture) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(16, 16));
    // Each field fails before a format is settled, so none may throw. In the row with the overlong
    // length, the header claims 9 bytes of extension but only 5 bytes follow it.
    const std::pair<const char*, TSharedPictureBytes> cases[] = {
        {"NULL", nullptr},
        {"zero bytes", blob({})},
        {"one byte", blob({0xff})},
        {"two bytes of a JPEG", blob({0xff, 0xd8})},
        {"three bytes", blob({'P', '6', '\n'})},
        {"'jp' names nothing; the header stands where the signature belongs",
         blob(fixtures::withHeader("jp", jpeg))},
        {"declared length beyond the field", blob({9, 0, 0, 0, 'j', 'p', 'g', 0xff, 0xd8})},
        {"text", blob(bytesOf("hello, world"))},
        {"P7", blob(bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01"))},
        {"TIFF with first-directory offset 0",
         blob(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& [label, field] : cases) {
        std::unique_ptr<TPicture> picture;
        EXPECT_NO_THROW(picture = loadPictureField(field, {})) << label;
        EXPECT_EQ(picture, nullptr) << label;
    }
}

TEST(PictureField, HeaderNamingTheWrongFormatThrowsTheDecodersError) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(16, 16));
    // Caught by hand instead of with EXPECT_THROW, because the kind and the message of the
    // exception are checked as well.
    try {
        loadPictureField(blob(fixtures::withHeader("png", jpeg)), {});
        FAIL() << "a PNG header over JPEG data must not decode";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.kind(), "EInvalidGraphic");
        EXPECT_FALSE(e.message().empty());
    }
    // A header with nothing behind it names a format whose decoder then has nothing to read.
    EXPECT_THROW(loadPictureField(blob(fixtures::withHeader("jpg", {})), {}), EInvalidGraphic);
}

TEST(PictureField, JpegSourceBytesAreWhatTheDecoderConsumed) {
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(40, 24));

    const auto plainField = blob(jpeg);
    const auto plain = loadPictureField(plainField, {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->sourceBytes().data(), plainField->data());
    EXPECT_EQ(plain->sourceBytes().size(), plainField->size());

    const auto namedField = blob(fixtures::withHeader("jpeg", jpeg));
    const auto named = loadPictureField(namedField, {});
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Bytes(named->sourceBytes().begin(), named->sourceBytes().end()), jpeg);
    // The header is 4 length bytes and the 4 letters of "jpeg", so the picture's data starts at
    // byte 8.
    EXPECT_EQ(named->sourceBytes().data(), namedField->data() + 8);

    // Bytes after the end-of-image marker are not part of the picture.
    Bytes trailing = jpeg;
    // Only the JPEG itself may be reported as source: taking everything to the end of the field
    // would add these four bytes.
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
    const auto withTail = loadPictureField(blob(trailing), {});
    ASSERT_NE(withTail, nullptr);
    EXPECT_EQ(Bytes(withTail->sourceBytes().begin(), withTail->sourceBytes().end()), jpeg);
}

TEST(PictureField, ReducedJpegKeepsItsFullSize) {
    const auto picture =
        loadPictureField(blob(fixtures::jpegFile(fixtures::patternImage(3000, 2000))), {639, 480});
    ASSERT_NE(picture, nullptr);
    // size() reports the stored dimensions even though the raster is reduced. The next smaller
    // step, an eighth, would give 375 x 250 and no longer cover the requested 639 x 480.
    EXPECT_EQ(picture->size(), QSize(3000, 2000));
    EXPECT_EQ(picture->raster().size(), QSize(750, 500)); // 1/4: the smallest covering 639x480
    EXPECT_TRUE(
        fixtures::colourNear(picture->raster().pixelColor(100, 250), fixtures::kPatternLeft, 12));
    EXPECT_TRUE(
        fixtures::colourNear(picture->raster().pixelColor(650, 250), fixtures::kPatternRight, 12));
}

TEST(PictureField, PicturesThatWouldNeedMoreThan256MiBFailCleanly) {
    // The limit is 268,435,456 bytes. At four bytes a pixel the BMP, the smallest of the three,
    // would need 9000 * 9000 * 4 = 324,000,000.
    const std::pair<const char*, Bytes> cases[] = {
        {"png", fixtures::pngClaimingSize(20000, 20000)},
        {"bmp", fixtures::bmpClaimingSize(9000, 9000)},
        {"jpg", fixtures::jpegClaimingSize(30000, 30000)},
    };
    for (const auto& [extension, file] : cases) {
        try {
            loadPictureField(blob(fixtures::withHeader(extension, file)), {});
            ADD_FAILURE() << extension << " decoded a picture it cannot hold";
        } catch (const EInvalidGraphic& e) {
            // The message has to name the limit, which tells this refusal from an ordinary
            // decoding error that would throw the same type.
            EXPECT_NE(e.message().find("256 MiB"), std::string::npos) << e.message();
        }
        std::unique_ptr<TPicture> picture;
        EXPECT_NO_THROW(picture = loadPictureField(blob(file), {})) << extension;
        EXPECT_EQ(picture, nullptr) << extension;
    }
}

TEST(PictureScale, FillsTheWholeTargetWhateverTheAspectRatio) {
    // Ratios of 2:1, 3:2 and 1:1 against a target of about 4:3, both enlarged and reduced. The
    // single pixel has no two halves, so only its size is checked.
    for (const QSize size : {QSize(100, 50), QSize(3000, 2000), QSize(1, 1)}) {
        const QImage scaled =
            scaleToFill(fixtures::patternImage(size.width(), size.height()), {639, 480});
        ASSERT_EQ(scaled.size(), QSize(639, 480));
        if (size.width() > 1) {
            EXPECT_TRUE(
                fixtures::colourNear(scaled.pixelColor(10, 240), fixtures::kPatternLeft, 2));
            EXPECT_TRUE(
                fixtures::colourNear(scaled.pixelColor(628, 240), fixtures::kPatternRight, 2));
        }
    }
    // A null picture or a target without width gives a null image, so callers have to be ready for
    // one.
    EXPECT_TRUE(scaleToFill(QImage(), {639, 480}).isNull());
    EXPECT_TRUE(scaleToFill(fixtures::patternImage(4, 4), {0, 480}).isNull());
}

TEST(PictureScale, HalfTransparentPicturesLookAsTheToolkitScalesThem) {
    // Scaled premultiplied, so the toolkit does not convert the whole raster on every call:
    // what is drawn (premultiplied colour) stays within rounding of what it was.
    QImage picture(1600, 1200, QImage::Format_ARGB32);
    // Colour and alpha run through their whole range at different rates, which brings many
    // combinations together, including fully transparent pixels that still carry colour.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y,
                             qRgba((x * 7) % 256, (y * 3) % 256, (x + y) % 256, (x / 3 + y) % 256));
    // The first target shrinks the picture and the second enlarges it while changing its ratio
    // from 4:3 to about 1.54.
    for (const QSize target : {QSize(639, 480), QSize(2000, 1300)}) {
        const QImage ours =
            scaleToFill(picture, target).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage before =
            picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(ours.size(), target);
        int largest = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                // For this format pixel() returns the stored premultiplied value, so colour hidden
                // under zero alpha cannot cause a difference.
                const QRgb a = ours.pixel(x, y), b = before.pixel(x, y);
                // Shifts to blue, green, red and alpha in turn, so a single maximum covers the
                // four channels.
                for (const int shift : {0, 8, 16, 24})
                    largest = std::max(
                        largest, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
            }
        EXPECT_LE(largest, 1) << target.width() << "x" << target.height();
    }
}

TEST(Picture, RejectsSourceBytesOutsideTheField) {
    // Four bytes, so the last two constructor arguments may add up to 4 at most: 4 + 0 is an empty
    // range at the very end and is accepted, while 2 + 3 and 5 + 0 both reach 5 and throw.
    const auto field = blob({1, 2, 3, 4});
    const auto& png = pictureFormat(TPictureKind::Png);
    EXPECT_NO_THROW(TPicture(png, QImage(), {}, field, 4, 0));
    EXPECT_THROW(TPicture(png, QImage(), {}, field, 2, 3), std::out_of_range);
    EXPECT_THROW(TPicture(png, QImage(), {}, field, 5, 0), std::out_of_range);
}
