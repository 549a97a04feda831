// SVG documents rendered by Qt SVG against rsvg-convert (by mean absolute error per channel),
// and the bounds: nothing outside the document is loaded, nothing too large or too much work
// is drawn.
#include "core/Errors.h"
#include "picture/PictureField.h"
#include "picture/PictureFormat.h"
#include "picture/SvgDecoder.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <gtest/gtest.h>
#include <string>

using namespace blobview;
using fixtures::Bytes;

namespace {

// Serves two tests: drawn whole for the comparison with rsvg-convert, and padded or cut in half
// for the refusals. The use element shifts the white square, which covers x 2 to 10, by 12, so its
// copy covers 14 to 22.
const std::string kDrawing =
    R"svg(<?xml version="1.0" encoding="UTF-8"?>
<!-- a gradient, a half-transparent circle and a square copied by use -->
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     width="60" height="40">
  <defs>
    <linearGradient id="g" x1="0" x2="1">
      <stop offset="0" stop-color="#c81e28"/><stop offset="1" stop-color="#1e28c8"/>
    </linearGradient>
  </defs>
  <rect width="60" height="40" fill="url(#g)"/>
  <circle cx="40" cy="20" r="12" fill="#10b414" fill-opacity="0.5"/>
  <g id="square"><rect x="2" y="2" width="8" height="8" fill="white"/></g>
  <use xlink:href="#square" x="12"/>
</svg>
)svg";

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Averages the absolute difference of each channel over all pixels, in the order red, green, blue,
// alpha. Both images must have the same size and at least one pixel: the loops take their bounds
// from `a` alone, and the division is by its pixel count. In a 60 x 40 image, 24 pixels off by 255
// give 24 * 255 / 2400 = 2.55, already over the 2.0 allowed for drawings.
std::array<double, 4> meanError(const QImage& a, const QImage& b) {
    std::array<double, 4> sum{};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum[0] += std::abs(qRed(p) - qRed(q));
            sum[1] += std::abs(qGreen(p) - qGreen(q));
            sum[2] += std::abs(qBlue(p) - qBlue(q));
            sum[3] += std::abs(qAlpha(p) - qAlpha(q));
        }
    for (double& s : sum)
        s /= static_cast<double>(a.width()) * a.height();
    return sum;
}

// A default `display` is an invalid QSize and stands for no view; the drawing then comes out at
// its own size.
std::unique_ptr<TPicture> load(const Bytes& field, QSize display = {}) {
    return loadPictureField(std::make_shared<const TPictureBytes>(field), display);
}

// GoogleTest builds a new fixture object for each test, so each one works in its own temporary
// directory and file names cannot clash between tests.
class Svg : public ::testing::Test {
protected:
    // Programs run inside the temporary directory, so arguments can be bare file names. The result
    // is returned rather than asserted, because a missing gzip fails a test while a missing
    // rsvg-convert skips it.
    bool run(const char* program, const QStringList& arguments) const {
        return fixtures::runProgram(program, arguments, dir_.path());
    }
    /// rsvg-convert's rendering of `name` at `size`.
    QImage theirs(const std::string& name, QSize size) const {
        // A failed run gives a null image, which callers test before comparing. The raster is
        // converted to the premultiplied format that the tests also convert their own picture to.
        if (!run("rsvg-convert",
                 {"-w", QString::number(size.width()), "-h", QString::number(size.height()), "-o",
                  "theirs.png", QString::fromStdString(name)}))
            return {};
        return QImage(QString::fromStdString((dir_ / "theirs.png").string()))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    void write(const std::string& name, const Bytes& bytes) const {
        fixtures::writeFile(dir_ / name, bytes);
    }
    Bytes file(const std::string& name) const { return fixtures::readFile(dir_ / name); }

    fixtures::TempDir dir_;
};

TEST_F(Svg, DrawingsGiveRsvgConvertsPixelsAtTheirSizeAndAtTheViewsSize) {
    write("drawing.svg", bytesOf(kDrawing));
    // The -k keeps drawing.svg beside the packed copy; rsvg-convert still needs the plain file for
    // the reference rendering.
    ASSERT_TRUE(run("gzip", {"-k", "-9", "drawing.svg"})) << "gzip is missing";
    ASSERT_TRUE(run("mv", {"drawing.svg.gz", "drawing.svgz"}));
    // A trial rendering finds out whether the reference renderer is there at all, before any case
    // depends on it.
    if (theirs("drawing.svg", {60, 40}).isNull())
        GTEST_SKIP() << "rsvg-convert is not installed";
    struct Case {
        const char* file;
        const char* header; // the field's header, or null for none
        QSize display;
        // The expected raster keeps the drawing's proportions and covers the view. For 150 x 80
        // the factors are 150 / 60 = 2.5 and 80 / 40 = 2; the larger one wins and gives 150 x 100.
        QSize raster;
    } cases[] = {
        {"drawing.svg", nullptr, {}, {60, 40}},
        {"drawing.svg", "svg", {}, {60, 40}},
        {"drawing.svgz", nullptr, {}, {60, 40}},
        {"drawing.svgz", "svgz", {}, {60, 40}},
        // At the view's size: the smallest raster that covers it, drawn sharp, not enlarged.
        {"drawing.svg", nullptr, {150, 80}, {150, 100}},
        {"drawing.svgz", nullptr, {30, 20}, {30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.header ? " behind a header" : "") + " at " +
                     std::to_string(c.display.width()));
        const Bytes bytes = file(c.file);
        const auto picture =
            load(c.header ? fixtures::withHeader(c.header, bytes) : bytes, c.display);
        ASSERT_NE(picture, nullptr);
        EXPECT_STREQ(picture->format().name, "SVG");
        // The picture's size stays that of the document, whatever raster the view asked for.
        EXPECT_EQ(picture->size(), QSize(60, 40));
        const QImage mine = picture->raster().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Must stop the test on a mismatch, since meanError walks both images with one set of
        // bounds.
        ASSERT_EQ(mine.size(), c.raster);
        // The packed cases are also held against the plain file's rendering: unpacking must not
        // change a pixel beyond the tolerance.
        const auto error = meanError(mine, theirs("drawing.svg", c.raster));
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_LE(error[i], 2.0) << "channel "
                                     << "RGBA"[i];
    }
}

// Needs both checks at the end. A mean error of 12 over 2400 pixels allows about 112 wholly wrong
// ones (112 * 255 / 2400 = 11.9), so a picture with little or no text could slip through without
// the count of dark pixels.
TEST_F(Svg, TextIsDrawn) {
    write("text.svg", bytesOf(R"(<svg xmlns="http://www.w3.org/2000/svg" width="80" height="30">
  <rect width="80" height="30" fill="white"/>
  <text x="4" y="22" font-family="DejaVu Sans" font-size="20" fill="black">Abc</text>
</svg>)"));
    const QImage other = theirs("text.svg", {80, 30});
    if (other.isNull())
        GTEST_SKIP() << "rsvg-convert is not installed";
    const auto picture = load(file("text.svg"));
    ASSERT_NE(picture, nullptr);
    const QImage mine = picture->raster().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each comparison adds 0 or 1. The background is white, grey 255, so a value under 100 can
    // come only from the text.
    int dark = 0;
    for (int y = 0; y < mine.height(); ++y)
        for (int x = 0; x < mine.width(); ++x)
            dark += qGray(mine.pixel(x, y)) < 100;
    EXPECT_GT(dark, 40) << "no glyph was drawn";
    // The two renderers place glyphs of the same font a little differently.
    EXPECT_LE(meanError(mine, other)[0], 12.0);
}

// Three images refer to the same red file in different ways: a bare path, a file URL, and a path
// with leading spaces under another prefix bound to the xlink namespace. The last would get past a
// check that looks for the literal text xlink:href.
TEST_F(Svg, NothingOutsideTheDocumentIsLoaded) {
    QImage red(60, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The file really exists and can be read, so a white result cannot be put down to a missing
    // picture.
    write("red.png", fixtures::qtFile(red, "png"));
    const std::string absolute = (dir_ / "red.png").string();
    const std::string document =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:other="http://www.w3.org/1999/xlink" width="60" height="40">
  <rect width="60" height="40" fill="white"/>
  <image x="0" y="0" width="20" height="40" xlink:href=")" +
        absolute + R"("/>
  <image x="20" y="0" width="20" height="40" href="file://)" +
        absolute + R"("/>
  <image x="40" y="0" width="20" height="40" other:href="  )" +
        absolute + R"("/>
</svg>)";
    const auto picture = load(bytesOf(document));
    ASSERT_NE(picture, nullptr);
    // One probe in the middle of each image's 20-pixel column. Red at 10, 30 or 50 tells which of
    // the three references was followed; white is the rectangle beneath them.
    for (int x : {10, 30, 50})
        EXPECT_EQ(picture->raster().pixelColor(x, 20), QColor(Qt::white)) << x;
}

TEST_F(Svg, TooLargeOrTooMuchWorkIsRefused) {
    // 10 MB of comment after the drawing; packed by gzip it is small, but as large unpacked.
    std::string large = kDrawing + "<!--" + std::string(10 << 20, ' ') + "-->";
    // 10 << 20 is 10 485 760 spaces, so the document passes 10 MB by the comment alone while its
    // drawing stays as simple as before.
    write("large.svg", bytesOf(large));
    ASSERT_TRUE(run("gzip", {"-k", "large.svg"})) << "gzip is missing";
    // Ten levels of ten copies each: 10^10 squares from a few hundred bytes.
    std::string copies = R"(<svg xmlns="http://www.w3.org/2000/svg"
        xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><defs>
        <rect id="l0" width="1" height="1"/>)";
    // Each group copies the one a level below ten times: l1 stands for 10 squares, l2 for 100, and
    // so on.
    for (int level = 1; level <= 10; ++level) {
        copies += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            copies += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
        copies += "</g>";
    }
    // The groups stand in defs and draw nothing by themselves; this use of l10 is what sets off
    // the whole expansion.
    copies += R"(</defs><use xlink:href="#l10"/></svg>)";
    // Here the text is tiny and the nesting shallow, but a and b refer to each other, so following
    // the copies would never end.
    const std::string loop = R"(<svg xmlns="http://www.w3.org/2000/svg"
        xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">
        <g id="a"><use xlink:href="#b"/></g><g id="b"><use xlink:href="#a"/></g></svg>)";
    const std::pair<const char*, Bytes> cases[] = {
        {"over 10 MB", bytesOf(large)},
        {"over 10 MB unpacked", file("large.svg.gz")},
        {"copies of copies", bytesOf(copies)},
        {"copies of each other", bytesOf(loop)},
        {"cut short", bytesOf(kDrawing.substr(0, kDrawing.size() / 2))},
    };
    for (const auto& [label, bytes] : cases) {
        // With a header naming the type, a refusal is an exception. The same bytes without a
        // header are merely not recognised as a picture, which gives null.
        EXPECT_THROW(load(fixtures::withHeader("svg", bytes)), EInvalidGraphic) << label;
        EXPECT_EQ(load(bytes), nullptr) << label;
    }
}

} // namespace

TEST(SvgBands, ABandedDrawingIsTheDrawingInOnePiece) {
    // Drawn band by band so that a cancel is heard between them: no seam, no band missing,
    // every pixel as one pass of the renderer gives it (shapes across the band edges, a
    // gradient, translucency, strokes at fractional places).
    std::string text =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="700" height="1100"><defs>)"
        R"(<linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c81e28"/>)"
        R"(<stop offset="1" stop-color="#1e28c8"/></linearGradient></defs>)"
        R"x(<rect width="700" height="1100" fill="url(#g)"/>)x";
    // The steps 37 and 131 scatter the circles over the drawing: number 10 is centred at 370.3,
    // 210.7 with radius 100. The last red value is 39 * 6 = 234, so the colours stay within a
    // byte.
    for (int i = 0; i < 40; ++i)
        text += "<circle cx=\"" + std::to_string(i * 37 % 700) + ".3\" cy=\"" +
                std::to_string(i * 131 % 1100) + ".7\" r=\"" + std::to_string(30 + i * 7) +
                "\" fill=\"rgb(" + std::to_string(i * 6) +
                ",160,40)\" fill-opacity=\"0.45\" stroke=\"black\" stroke-width=\"2.5\"/>";
    text += "</svg>";
    const Bytes bytes = bytesOf(text);
    // The drawing's own size, a reduction by an uneven factor, where edges fall between pixels,
    // and an exact doubling.
    for (const QSize view : {QSize(), QSize(639, 480), QSize(1400, 2200)}) {
        SCOPED_TRACE(view.height());
        const TDecodedImage banded = decodeSvg(pictureFormat(TPictureKind::Svg), bytes, view);
        QSvgRenderer renderer(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        // Takes its size from the banded raster, so this test compares pixels and would not notice
        // a wrong size.
        QImage whole(banded.raster.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and the drawing is blended onto them; without the
        // fill the reference would vary.
        whole.fill(Qt::transparent);
        QPainter painter(&whole);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(whole.size())));
        // The image is read below while the painter is still in scope, so painting has to be
        // finished explicitly.
        painter.end();
        EXPECT_GT(whole.height(), 32) << "drawn in more than one band";
        // An exact comparison without tolerance. Image equality also depends on the format, hence
        // the conversion of the reference.
        EXPECT_EQ(banded.raster, whole.convertToFormat(QImage::Format_ARGB32));
    }
}
