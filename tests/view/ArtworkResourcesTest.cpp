/*
 * Checks the pictures built into the program: ten navigator glyphs and the application icon. Both
 * tests register the resources first, fetch the raw bytes by name, check the file signature and
 * only then decode them with Qt. A glyph is judged by its pixels, each strong colour being sorted
 * into a hue class and the commonest class compared with the expected one. The icon is read image
 * by image from one buffer.
 */
#include "core/Resources.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>
#include <map>
#include <set>

// The resources sit in the view library's archive; nothing this test links references them.
static void initResources() {
    // The static's initialiser runs once per process, so each test can call this whatever the
    // order or filter.
    static const bool done = [] {
        Q_INIT_RESOURCE(blobview_resources);
        return true;
    }();
    (void)done;
}

namespace {

enum class Hue { Red, Yellow, Green, Blue, Other };

Hue hueOf(QColor c) {
    const int h = c.hsvHue();
    // Qt gives hue -1 to greys, which have no hue.
    if (h < 0)
        return Hue::Other;
    // Red straddles the end of the colour circle: 350 and 10 both count. Hues between the bands,
    // such as 70, fall through to Other.
    if (h < 15 || h >= 345)
        return Hue::Red;
    if (h >= 35 && h < 65)
        return Hue::Yellow;
    if (h >= 85 && h < 160)
        return Hue::Green;
    if (h >= 190 && h < 250)
        return Hue::Blue;
    return Hue::Other;
}

struct GlyphCase {
    const char* resource;
    Hue colour; // what most of the glyph's strongly coloured pixels are
};

class GlyphResourceTest : public ::testing::TestWithParam<GlyphCase> {};

void PrintTo(const GlyphCase& c, std::ostream* os) {
    *os << c.resource;
}

TEST_P(GlyphResourceTest, IsA16x16PngWithTransparencyInItsColour) {
    initResources();
    const GlyphCase& c = GetParam();
    const auto bytes = blobview::findResource(c.resource);
    ASSERT_TRUE(bytes) << c.resource;
    ASSERT_TRUE(bytes->startsWith("\x89PNG\r\n\x1a\n"));
    QImage image = QImage::fromData(*bytes, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(image.hasAlphaChannel());

    image = image.convertToFormat(QImage::Format_ARGB32);
    int transparent = 0;
    std::map<Hue, int> hues;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QColor px = image.pixelColor(x, y);
            // Faint or pale pixels, such as smoothed edges and grey outlines, count neither as
            // transparent nor towards a hue.
            if (px.alpha() == 0)
                ++transparent;
            else if (px.alpha() > 200 && px.hsvSaturation() > 100)
                ++hues[hueOf(px)];
        }
    EXPECT_GT(transparent, 40) << "the background is transparent";
    EXPECT_LT(transparent, 230) << "the glyph is drawn";
    Hue dominant = Hue::Other;
    int most = 0;
    // With no strongly coloured pixel the map is empty and the result stays Other, which no case
    // expects. On a tie the hue declared first in the enum wins.
    for (const auto& [hue, count] : hues)
        if (count > most) {
            most = count;
            dominant = hue;
        }
    EXPECT_EQ(dominant, c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Navigator, GlyphResourceTest,
    ::testing::Values(GlyphCase{"DBNAVFIRST", Hue::Green}, GlyphCase{"DBNAVPRIOR", Hue::Green},
                      GlyphCase{"DBNAVNEXT", Hue::Green}, GlyphCase{"DBNAVLAST", Hue::Green},
                      GlyphCase{"DBNAVINSERT", Hue::Blue}, GlyphCase{"DBNAVDELETE", Hue::Blue},
                      GlyphCase{"DBNAVEDIT", Hue::Yellow}, GlyphCase{"DBNAVPOST", Hue::Green},
                      GlyphCase{"DBNAVCANCEL", Hue::Red}, GlyphCase{"DBNAVREFRESH", Hue::Blue}),
    [](const auto& info) { return std::string(info.param.resource); });

TEST(ApplicationIcon, HoldsSixSizesOf32Bits) {
    initResources();
    auto bytes = blobview::findResource("MAINICON");
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 6);
    // The length is given because the literal starts with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(bytes->left(6), QByteArray("\0\0\1\0\6\0", 6)) << "an icon file with six images";

    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    ASSERT_EQ(reader.imageCount(), 6);
    // A multiset keeps duplicates, so a size stored twice fails the comparison below.
    std::multiset<int> sizes;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << i << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.depth(), 32);
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corner of size " << image.width();
        sizes.insert(image.width());
    }
    EXPECT_EQ(sizes, (std::multiset<int>{16, 32, 48, 64, 128, 256}));
}

} // namespace
