// Pictures stored as text: data URIs and plain base64 of picture files are shown as the
// pictures they hold, and nothing else that is text becomes a picture.
#include "picture/TextPicture.h"

#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

using namespace blobview;
using fixtures::Bytes;

namespace {

// The length comes from the view and not from a terminator, so the case with a NUL at its end
// keeps that byte.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string base64(const Bytes& file, int lineLength = 0) {
    const QByteArray packed =
        QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())).toBase64();
    std::string text = packed.toStdString();
    // The step counts the two characters just inserted: with lines of 76 the breaks go in at 76,
    // 154, 232. The size is read anew each time, and text that ends exactly with a line gets no
    // break after it.
    if (lineLength > 0)
        for (std::size_t at = std::size_t(lineLength); at < text.size(); at += lineLength + 2)
            text.insert(at, "\r\n");
    return text;
}

std::unique_ptr<TPicture> load(const Bytes& field) {
    return loadPictureField(std::make_shared<const TPictureBytes>(field), {});
}

} // namespace

TEST(TextPicture, DataUrisAndBase64AreShownAsTheirPictures) {
    const QImage image = fixtures::patternImage(24, 16);
    const Bytes png = fixtures::qtFile(image, "png"), jpeg = fixtures::jpegFile(image),
                gif = fixtures::gifFile(image);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" "
                            "height=\"16\"><rect width=\"24\" height=\"16\" fill=\"red\"/></svg>";
    // Percent encoding turns the quotes, spaces and angle brackets of the SVG into plain URI
    // characters; this is the one case without base64.
    const std::string percentSvg = QByteArray::fromStdString(svg).toPercentEncoding().toStdString();
    struct Case {
        const char* label;
        std::string text;
        Bytes file; // what the text holds
        const char* format;
    } cases[] = {
        {"PNG data URI", "data:image/png;base64," + base64(png), png, "PNG"},
        {"JPEG data URI in lines of 76", "data:image/jpeg;base64," + base64(jpeg, 76), jpeg,
         "JPEG"},
        {"upper-case scheme", "DATA:IMAGE/GIF;BASE64," + base64(gif), gif, "GIF"},
        {"data URI with parameters", "data:image/png;name=a.png;base64," + base64(png), png, "PNG"},
        {"percent-encoded SVG", "data:image/svg+xml," + percentSvg, bytesOf(svg), "SVG"},
        {"plain base64", base64(png), png, "PNG"},
        {"plain base64 in lines, a line break and a NUL after it",
         base64(jpeg, 64) + "\n" + std::string(1, '\0'), jpeg, "JPEG"},
        {"the type named wrongly: the content decides", "data:image/png;base64," + base64(jpeg),
         jpeg, "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto picture = load(bytesOf(c.text));
        ASSERT_NE(picture, nullptr);
        EXPECT_STREQ(picture->format().name, c.format);
        EXPECT_EQ(picture->size(), QSize(24, 16));
        // The source is the decoded file, so the export writes the picture, not its text.
        const auto source = picture->sourceBytes();
        EXPECT_EQ(Bytes(source.begin(), source.end()), c.file);
        // The same file loaded without its text wrapping is the reference, so the comparison does
        // not depend on how the format is decoded.
        const auto direct = load(c.file);
        ASSERT_NE(direct, nullptr);
        EXPECT_EQ(picture->raster(), direct->raster());
        // What a survey reads of it, the first 64 bytes, names the same format.
        const Bytes field = bytesOf(c.text);
        // The minimum keeps the end iterator inside a field shorter than 64 bytes. The prefix
        // data:image/png;base64, takes 22 characters, which leaves 42: ten whole groups of four,
        // or 30 bytes of the file, to recognise it by.
        const Bytes head(field.begin(), field.begin() + std::min<std::size_t>(64, field.size()));
        const TPictureFormat* surveyed = detectTextPicture(head);
        ASSERT_NE(surveyed, nullptr);
        EXPECT_STREQ(surveyed->name, c.format);
    }
}

// Each text breaks one condition: the content is no picture, the payload is empty, damaged or cut,
// the comma is missing, or the type is not an image. The text/plain case holds a whole PNG and is
// still refused, whereas a wrong image type is accepted in the test above.
TEST(TextPicture, OtherTextIsNoPicture) {
    const Bytes png = fixtures::qtFile(fixtures::patternImage(8, 8), "png");
    const std::string packed = base64(png);
    const std::string cases[] = {
        base64(bytesOf("hello, this is not a picture at all")),
        "data:image/png;base64,",
        "data:image/png;base64," + packed.substr(0, 10) + "!" + packed.substr(10),
        "data:image/png;base64" + packed, // no comma
        "data:text/plain;base64," + packed,
        "data:image/png;base64," + packed.substr(0, packed.size() / 2), // cut
        packed.substr(0, 5) + " not base64 " + packed.substr(5),
        "hello world",
        "",
    };
    for (const std::string& text : cases) {
        // Keeps long base64 out of the failure message; substr at 0 is also valid for the empty
        // text.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(load(bytesOf(text)), nullptr);
    }
}
