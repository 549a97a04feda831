/*
 * Exports pictures with savePictureToFile and checks what lands on disk. The tests build picture
 * files in memory, or with encoder programs, turn them into a TPicture through load, and export
 * them. Apart from the permissions test, which passes full paths, they use relative names inside a
 * temporary directory that InDirectory makes current. JPEG sources are compared byte for byte,
 * while other formats are decoded again with readBack and compared by size and colour. The failure
 * tests check the exception and what is left under the target name.
 */
#include "files/PictureExport.h"

#include "core/Errors.h"
#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "support/FixtureProgram.h"

#include <QImage>
#include <QPainter>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

// The red block fills the top left quarter and the blue one the bottom right, so a picture that is
// turned or mirrored can be told from the upright one. Halves round down: 33 x 17 gets blocks of
// 16 x 8.
QImage sample(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(200, 30, 30));
    p.fillRect(w / 2, h / 2, w / 2, h / 2, QColor(30, 30, 200));
    return image;
}

std::unique_ptr<TPicture> load(const Bytes& field) {
    return loadPictureField(std::make_shared<const TPictureBytes>(field), QSize(639, 480));
}

// A file that cannot be decoded leaves a null image, whose size of 0 x 0 then fails the callers'
// size checks.
QImage readBack(const std::filesystem::path& path) {
    Bytes bytes = fixtures::readFile(path);
    QImage image;
    image.loadFromData(bytes.data(), int(bytes.size()), "JPG");
    return image;
}

// Runs the export in the working directory `dir`.
struct InDirectory {
    // This initializer runs before the constructor body changes the directory, so it holds the old
    // one. Tests declare the object after their TempDir, so it is destroyed first and the process
    // has left the directory when the TempDir ends.
    std::filesystem::path previous = std::filesystem::current_path();
    explicit InDirectory(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InDirectory() { std::filesystem::current_path(previous); }
};

} // namespace

TEST(PictureExport, JpegPicturesAreWrittenAsStoredWithoutTheHeader) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    const Bytes jpeg = fixtures::qtFile(sample(64, 48), "jpeg");

    auto plain = load(jpeg);
    ASSERT_NE(plain, nullptr);
    // Encoding again would alter the bytes, so equality shows that the stored JPEG is passed
    // through.
    savePictureToFile(plain.get(), "1.jpg", "jpg");
    EXPECT_EQ(fixtures::readFile("1.jpg"), jpeg);

    auto headed = load(fixtures::withHeader("jpeg", jpeg));
    ASSERT_NE(headed, nullptr);
    savePictureToFile(headed.get(), "2.jpg", "jpg");
    EXPECT_EQ(fixtures::readFile("2.jpg"), jpeg);
}

TEST(PictureExport, OtherFormatsAreEncodedAsJpegOfTheSameSize) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    // Format_ARGB32 is not premultiplied. A premultiplied format would turn 10, 200, 10 at alpha 0
    // into 0, 0, 0, and the colour check at the end would have nothing to find.
    QImage transparent(40, 30, QImage::Format_ARGB32);
    transparent.fill(QColor(10, 200, 10, 0)); // fully transparent, colour values held
    QImage grey = sample(33, 17).convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        const char* name;
        Bytes field;
        QSize size;
    } cases[] = {
        {"png with transparency", fixtures::qtFile(transparent, "png"), {40, 30}},
        {"grey png", fixtures::qtFile(grey, "png"), {33, 17}},
        {"bmp", fixtures::qtFile(sample(20, 10), "bmp"), {20, 10}},
        {"gif behind a header",
         fixtures::withHeader("gif", fixtures::gifFile(sample(12, 9))),
         {12, 9}},
        {"ppm", fixtures::qtFile(sample(7, 5), "ppm"), {7, 5}},
        {"webp", fixtures::qtFile(sample(14, 6), "webp"), {14, 6}},
    };
    for (const Case& c : cases) {
        auto picture = load(c.field);
        ASSERT_NE(picture, nullptr) << c.name;
        // Each round writes the same name. The six sizes all differ, so a round that left the
        // previous file in place would fail the size check.
        savePictureToFile(picture.get(), "out.jpg", "jpg");
        Bytes written = fixtures::readFile("out.jpg");
        // This must stop the test before the two index reads below, which look for the marker that
        // starts a JPEG.
        ASSERT_GE(written.size(), 4u) << c.name;
        EXPECT_EQ(written[0], 0xFF) << c.name;
        EXPECT_EQ(written[1], 0xD8) << c.name;
        QImage back = readBack("out.jpg");
        EXPECT_EQ(back.size(), c.size) << c.name;
    }
    // Transparent pixels keep their colour values: green, not blended with black or white.
    auto picture = load(fixtures::qtFile(transparent, "png"));
    savePictureToFile(picture.get(), "t.jpg", "jpg");
    QColor pixel = readBack("t.jpg").pixelColor(20, 15);
    // Blending over black would give about 0, 0, 0 and over white 255, 255, 255. Red within 2 to
    // 18 and green within 192 to 208 rule out both.
    EXPECT_NEAR(pixel.green(), 200, 8);
    EXPECT_NEAR(pixel.red(), 10, 8);
}

// HEIF, AVIF and JPEG XL pictures, made by Debian's encoders, export as JPEG of their pixels.
TEST(PictureExport, HeifAvifAndJpegXlAreEncodedAsJpeg) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    fixtures::writeFile("in.png", fixtures::qtFile(sample(30, 20), "png"));
    const auto run = [](const char* program, const QStringList& arguments) {
        return fixtures::runProgram(program, arguments);
    };
    if (!run("heif-enc", {"in.png", "-o", "in.heic"}) || !run("avifenc", {"in.png", "in.avif"}) ||
        !run("cjxl", {"in.png", "in.jxl"}))
        GTEST_SKIP() << "heif-enc, avifenc or cjxl is missing";
    for (const char* name : {"in.heic", "in.avif", "in.jxl"}) {
        SCOPED_TRACE(name);
        auto picture = load(fixtures::readFile(name));
        ASSERT_NE(picture, nullptr);
        savePictureToFile(picture.get(), "out.jpg", "jpg");
        const QImage back = readBack("out.jpg");
        ASSERT_EQ(back.size(), QSize(30, 20));
        // In a 30 x 20 sample red covers x 0 to 14 and y 0 to 9, blue x 15 to 29 and y 10 to 19.
        // Both points lie well inside, away from edges that JPEG blurs.
        const QColor red = back.pixelColor(5, 5), blue = back.pixelColor(25, 15);
        EXPECT_NEAR(red.red(), 200, 12);
        EXPECT_NEAR(red.blue(), 30, 12);
        EXPECT_NEAR(blue.blue(), 200, 12);
        EXPECT_NEAR(blue.red(), 30, 12);
    }
}

TEST(PictureExport, EmptyViewWritesAnEmptyFileAndASecondExportReplacesTheFirst) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    auto png = load(fixtures::qtFile(sample(20, 20), "png"));
    savePictureToFile(png.get(), "3.jpg", "jpg");
    EXPECT_GT(std::filesystem::file_size("3.jpg"), 0u);
    const Bytes jpeg = fixtures::qtFile(sample(8, 8), "jpeg");
    auto again = load(jpeg);
    savePictureToFile(again.get(), "3.jpg", "jpg");
    // Equality also shows that no tail of the earlier export remains behind the new bytes.
    EXPECT_EQ(fixtures::readFile("3.jpg"), jpeg);
    // A null picture is a valid argument: it empties an existing file, and below it creates an
    // empty one, without an exception.
    savePictureToFile(nullptr, "3.jpg", "jpg");
    EXPECT_EQ(std::filesystem::file_size("3.jpg"), 0u);
    savePictureToFile(nullptr, "0.jpg", "jpg");
    EXPECT_TRUE(std::filesystem::exists("0.jpg"));
    EXPECT_EQ(std::filesystem::file_size("0.jpg"), 0u);
}

TEST(PictureExport, IconsCannotBeConvertedAndNothingIsLost) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    const Bytes ico = fixtures::qtFile(sample(16, 16), "ico");
    Bytes cur = ico;
    // The type is a little-endian 16-bit value at bytes 2 and 3, with 1 for icons, so changing the
    // low byte is enough.
    cur[2] = 2; // the same file with the cursor type
    struct Case {
        const char* header;
        Bytes file;
        const char* message;
    } cases[] = {
        {"ico", ico, "TODO: Conversion for vector or icon images of format \"ico\" to \"jpg\"!"},
        {"cur", cur, "TODO: Conversion for vector or icon images of format \"cur\" to \"jpg\"!"},
    };
    // Written once before the loop: both rounds need it unchanged, so a refused export must not
    // truncate its target.
    fixtures::writeFile("5.jpg", Bytes{1, 2, 3});
    for (const Case& c : cases) {
        auto icon = load(fixtures::withHeader(c.header, c.file));
        ASSERT_NE(icon, nullptr) << c.header;
        try {
            savePictureToFile(icon.get(), "5.jpg", "jpg");
            ADD_FAILURE() << "no error for " << c.header;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(fixtures::readFile("5.jpg"), (Bytes{1, 2, 3})) << "an existing file stays";
        EXPECT_THROW(savePictureToFile(icon.get(), "6.jpg", "jpg"), EInvalidGraphicOperation);
        EXPECT_FALSE(std::filesystem::exists("6.jpg")) << "no empty file is left behind";
    }
}

TEST(PictureExport, FilesThatCannotBeCreated) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    auto png = load(fixtures::qtFile(sample(20, 20), "png"));

    // A directory cannot be opened for writing even by root, so this case does not depend on the
    // user running the tests.
    std::filesystem::create_directory("3.jpg");
    try {
        savePictureToFile(png.get(), "3.jpg", "jpg");
        ADD_FAILURE() << "a directory of that name was written";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.message(), "Unable to create file \"3.jpg\"");
    }

    // A file that another holder keeps locked is left untouched.
    fixtures::writeFile("4.jpg", Bytes{9, 9, 9});
    // flock locks belong to the open file description, so this descriptor conflicts with one the
    // export opens, even within one process. Read access is enough for an exclusive lock.
    int holder = ::open("4.jpg", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_THROW(savePictureToFile(png.get(), "4.jpg", "jpg"), EFCreateError);
    EXPECT_EQ(fixtures::readFile("4.jpg"), (Bytes{9, 9, 9}));
    ::close(holder);
    // Closing the only descriptor ended the lock. More than 3 bytes means the marker content was
    // replaced.
    savePictureToFile(png.get(), "4.jpg", "jpg"); // free again
    EXPECT_GT(std::filesystem::file_size("4.jpg"), 3u);

    // The export does not create missing parent folders.
    EXPECT_THROW(savePictureToFile(png.get(), "missing/1.jpg", "jpg"), EFCreateError);
}

using PictureExportDeathTest = ::testing::Test;

// Permissions are checked as an unprivileged user, also when the tests run as root.
TEST_F(PictureExportDeathTest, ReadOnlyFolderAndReadOnlyFileGiveTheCreateError) {
    // In this style each EXPECT_EXIT starts the test program anew and runs this test again up to
    // that statement, so the setup below also runs in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixtures::TempDir dir;
    // The child may switch to another user, who must still be able to reach the entries in this
    // folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::create_directory(dir / "ro");
    fixtures::writeFile(dir / "rw.jpg", Bytes{7});
    // Write permission goes only after the content is written, since an owner other than root
    // could not write it afterwards.
    std::filesystem::permissions(dir / "rw.jpg", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    std::filesystem::permissions(
        dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    auto png = load(fixtures::qtFile(sample(20, 20), "png"));
    // Runs in the child and always ends it. Exit code 0 means the expected error, 10 that
    // privileges could not be dropped, 11 a different message and 12 that the export succeeded.
    auto attempt = [&](const std::filesystem::path& file) {
        // Root ignores permission bits, so it must become another user first. The group changes
        // before the user, because after setuid the process may no longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::exit(10);
        try {
            savePictureToFile(png.get(), file.string(), "jpg");
        } catch (const EFCreateError& e) {
            std::exit(e.message() == "Unable to create file \"" + file.string() + "\"" ? 0 : 11);
        }
        std::exit(12);
    };
    EXPECT_EXIT(attempt(dir / "ro" / "1.jpg"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(attempt(dir / "rw.jpg"), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "ro" / "1.jpg"));
    EXPECT_EQ(fixtures::readFile(dir / "rw.jpg"), Bytes{7});
}

TEST(PictureExport, TurnedPicturesAreEncodedAsSeenAndJpegsKeepTheirTag) {
    fixtures::TempDir dir;
    InDirectory cwd(dir.path());
    // An Exif block saying "turn a quarter clockwise".
    Bytes exif;
    // A little-endian TIFF header, whose offset 8 leads to a directory of one entry: orientation
    // tag, type 3 (16-bit), count 1, value 6. Written as 32 bits, the value fills the entry's
    // four-byte field with its low bytes first.
    fixtures::append(exif, "II");
    fixtures::appendLe16(exif, 42);
    fixtures::appendLe32(exif, 8);
    fixtures::appendLe16(exif, 1);
    for (unsigned v : {0x0112u, 3u})
        fixtures::appendLe16(exif, v);
    fixtures::appendLe32(exif, 1);
    fixtures::appendLe32(exif, 6);

    Bytes png = fixtures::qtFile(sample(64, 48), "png");
    const Bytes chunk = fixtures::pngChunk("eXIf", exif);
    // The 33 bytes are 8 of signature and 25 of IHDR: length 4, type 4, data 13 and CRC 4.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // after the signature and IHDR
    auto turned = load(png);
    ASSERT_NE(turned, nullptr);
    savePictureToFile(turned.get(), "1.jpg", "jpg");
    const QImage written = readBack("1.jpg");
    ASSERT_EQ(written.size(), QSize(48, 64));
    // A clockwise quarter turn takes (x, y) to (47 - y, x). Red moves to x 24 to 47, y 0 to 31,
    // and blue to x 0 to 23, y 32 to 63. A turn the other way would swap the two colours here.
    EXPECT_TRUE(fixtures::colourNear(written.pixelColor(40, 8), QColor(200, 30, 30), 24));
    EXPECT_TRUE(fixtures::colourNear(written.pixelColor(8, 56), QColor(30, 30, 200), 24));

    Bytes jpeg = fixtures::qtFile(sample(64, 48), "jpeg");
    // The segment length counts its own 2 bytes, the 6 of the Exif identifier and the block: 2 + 6
    // + 22 = 30. Only the low byte is computed, so the block must stay below 248 bytes.
    Bytes app1 = {0xFF, 0xE1, 0, std::uint8_t(2 + 6 + exif.size()), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    // The segment goes right behind the two-byte start marker.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    auto tagged = load(jpeg);
    ASSERT_NE(tagged, nullptr);
    // The loaded picture reports its turned size, yet the export below must return the stored
    // bytes with the tag, not turned pixels.
    EXPECT_EQ(tagged->size(), QSize(48, 64));
    savePictureToFile(tagged.get(), "2.jpg", "jpg");
    EXPECT_EQ(fixtures::readFile("2.jpg"), jpeg);
}
