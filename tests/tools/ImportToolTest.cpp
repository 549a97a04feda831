/*
 * Runs the real import tool as a child process and checks what a user would see: the exit code,
 * the messages and the database file left behind. A table of cases drives one parameterised test
 * for single files; separate tests cover several files at once, existing, foreign and locked
 * databases, progress output and the command line. Exit code 0 stands for success, 1 for files or
 * a database that were refused and 2 for a wrong command line. The rule behind most of the failure
 * tests is that a refused run leaves the disk as it was: no new database, and an existing one
 * unchanged to the byte.
 */
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/ImportToolRun.h"
#include "tools/picturewriters/CursorFile.h"

#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>

using fixtures::Bytes;
using tooltest::readImageRows;
using tooltest::runImport;

namespace {

QString arg(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

QImage picture() {
    return fixtures::patternImage(24, 16);
}

Bytes png() {
    return fixtures::qtFile(picture(), "png");
}
Bytes jpeg() {
    return fixtures::jpegFile(picture());
}

// The image is turned into ARGB32 before encoding, and the hot spot is the top left corner, (0,
// 0).
Bytes cursor() {
    const QByteArray bytes =
        blobview::encodeCursor(picture().convertToFormat(QImage::Format_ARGB32), 0, 0);
    return Bytes(bytes.begin(), bytes.end());
}

/// One file given to the tool, and what the run must give.
struct FileCase {
    const char* file;                      ///< name of the file in the test's folder
    std::function<Bytes()> content;        ///< null: the file is not made
    bool header;                           ///< run with --header
    int exitCode;                          ///< 0: one row added; 1: refused
    std::optional<std::int64_t> imageType; ///< of the added row
    const char* headerText;                ///< the header the row must start with, if any
    const char* message;                   ///< part of standard error when refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileCase. It makes a failing case show up as "picture.png --header" instead of a dump of the
// struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.file << (c.header ? " --header" : "");
}

// Holds no state of its own; it only carries the case to the test body.
class ImportFile : public ::testing::TestWithParam<FileCase> {};

// The content is stored as a function, so pictures are made while a test runs and not during
// static initialisation, when this table is built. A refused case leaves the type and the header
// text empty and gives a message; an accepted one does the reverse with the message.
const FileCase kFileCases[] = {
    // Every format content detection finds, plain and behind the header.
    {"picture.png", png, false, 0, 1, nullptr, nullptr},
    {"picture.xpm", [] { return fixtures::qtFile(picture(), "xpm"); }, false, 0, 2, nullptr,
     nullptr},
    {"picture.bmp", [] { return fixtures::qtFile(picture(), "bmp"); }, false, 0, 3, nullptr,
     nullptr},
    {"picture.jpg", jpeg, false, 0, 7, nullptr, nullptr},
    {"picture.tif", [] { return fixtures::qtFile(picture(), "tiff"); }, false, 0, 8, nullptr,
     nullptr},
    {"picture.gif", [] { return fixtures::gifFile(picture()); }, false, 0, 9, nullptr, nullptr},
    {"picture.ppm", [] { return fixtures::qtFile(picture(), "ppm"); }, false, 0, 10, nullptr,
     nullptr},
    {"picture.png", png, true, 0, 1, "png", nullptr},
    {"picture.xpm", [] { return fixtures::qtFile(picture(), "xpm"); }, true, 0, 2, "xpm", nullptr},
    {"picture.bmp", [] { return fixtures::qtFile(picture(), "bmp"); }, true, 0, 3, "bmp", nullptr},
    {"picture.jpeg", jpeg, true, 0, 7, "jpeg", nullptr},
    {"picture.tiff", [] { return fixtures::qtFile(picture(), "tiff"); }, true, 0, 8, "tiff",
     nullptr},
    {"picture.gif", [] { return fixtures::gifFile(picture()); }, true, 0, 9, "gif", nullptr},
    {"picture.pgm", [] { return fixtures::qtFile(picture(), "pgm"); }, true, 0, 10, "pgm", nullptr},
    // The header is written in lower case, whatever the file's name.
    {"PHOTO.JPG", jpeg, true, 0, 7, "jpg", nullptr},
    // An SVG with text: checking it draws the text, which needs the fonts.
    {"drawing.svg",
     [] {
         // The view's length leaves out the literal's closing zero byte, so the file holds only
         // the SVG text.
         const std::string_view svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                                      "height=\"20\"><text y=\"15\">Abc</text></svg>";
         return Bytes(svg.begin(), svg.end());
     },
     false, 0, 15, nullptr, nullptr},
    // Cursors and icons are found by their directory; Apple icon images only behind the header.
    {"arrow.cur", cursor, false, 0, 4, nullptr, nullptr},
    {"icon.ico", [] { return fixtures::qtFile(picture(), "ico"); }, false, 0, 5, nullptr, nullptr},
    {"icon.icns",
     [] { return fixtures::qtFile(fixtures::patternImage(32, 32), "icns"); },
     false,
     1,
     {},
     nullptr,
     "--header"},
    {"arrow.cur", cursor, true, 0, 4, "cur", nullptr},
    {"icon.ico", [] { return fixtures::qtFile(picture(), "ico"); }, true, 0, 5, "ico", nullptr},
    {"icon.icns", [] { return fixtures::qtFile(fixtures::patternImage(32, 32), "icns"); }, true, 0,
     6, "icns", nullptr},
    // The content decides without a header, the extension with one.
    {"photo.png", jpeg, false, 0, 7, nullptr, nullptr},
    {"photo.png", jpeg, true, 1, {}, nullptr, "photo.png: cannot be shown as PNG"},
    // Files that cannot be added.
    {"missing.png",
     nullptr,
     false,
     1,
     {},
     nullptr,
     "missing.png: cannot be read: No such file or directory"},
    {"missing.png", nullptr, true, 1, {}, nullptr, "missing.png: cannot be read"},
    {"notes.txt",
     [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; },
     false,
     1,
     {},
     nullptr,
     "notes.txt: not a picture in a format blobview recognises"},
    {"notes.txt",
     [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; },
     true,
     1,
     {},
     nullptr,
     "notes.txt: the extension \"txt\" names no picture format"},
    {"noextension", png, true, 1, {}, nullptr, "noextension: has no extension"},
    {"damaged.jpg",
     [] { return fixtures::truncated(jpeg(), 40); },
     false,
     1,
     {},
     nullptr,
     "damaged.jpg: cannot be shown as JPEG"},
    {"damaged.jpg",
     [] { return fixtures::truncated(jpeg(), 40); },
     true,
     1,
     {},
     nullptr,
     "damaged.jpg: cannot be shown as JPEG"},
    {"empty.png", [] { return Bytes{}; }, false, 1, {}, nullptr, "empty.png: the file is empty"},
};

// Makes one test for each entry of the table, numbered by its position, so a new entry in the
// middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Files, ImportFile, ::testing::ValuesIn(kFileCases));

} // namespace

// Writes the file, imports it into a database that does not exist yet, then follows one of two
// paths: a refused case checks the message and that no database was made, an accepted case
// compares the single row with the bytes written.
TEST_P(ImportFile, GivesItsRowOrIsRefusedByName) {
    const FileCase& c = GetParam();
    fixtures::TempDir dir;
    const auto database = dir / "images.db";
    Bytes bytes;
    // Without a content function the file stays missing, but its name is still passed to the tool.
    if (c.content) {
        bytes = c.content();
        fixtures::writeFile(dir / c.file, bytes);
    }
    QStringList arguments;
    if (c.header)
        arguments << "--header";
    arguments << arg(database) << arg(dir / c.file);

    const auto run = runImport(arguments);
    // Fatal on purpose: after an unexpected exit code the checks below would follow the wrong
    // path, for instance reading a database that was never made.
    ASSERT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    if (c.exitCode != 0) {
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        EXPECT_FALSE(std::filesystem::exists(database)) << "a failed run leaves no new file";
        return;
    }
    // Standard error is a pipe here, so even progress lines would count as a failure.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const auto rows = readImageRows(database);
    ASSERT_EQ(rows.size(), 1u);
    // Numbering in a new database starts at 1.
    EXPECT_EQ(rows[0].keyImage, 1);
    EXPECT_EQ(rows[0].imageType, c.imageType);
    // Without --header the blob must be the file byte for byte. With it, picture.jpeg must be
    // stored as the header for "jpeg" followed by the same bytes.
    const Bytes expected = c.headerText ? fixtures::withHeader(c.headerText, bytes) : bytes;
    EXPECT_EQ(rows[0].imageData, expected);
}

// Good and bad files are mixed, with a good one first and last, so the tool has to go on past the
// first bad file to name them all. Of the five files, missing.gif, notes.txt and folder.png fail,
// which gives "3 of 5".
TEST(ImportRun, NamesEveryFileItCannotAddAndAddsNone) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "a.png", png());
    fixtures::writeFile(dir / "notes.txt", Bytes{'x', 'y', 'z', 'z'});
    fixtures::writeFile(dir / "b.jpg", jpeg());
    // A folder with a picture's extension: the name alone must not make it pass, and the message
    // must give the system's reason.
    std::filesystem::create_directory(dir / "folder.png");
    const auto database = dir / "images.db";

    const auto run =
        runImport({arg(database), arg(dir / "a.png"), arg(dir / "missing.gif"),
                   arg(dir / "notes.txt"), arg(dir / "folder.png"), arg(dir / "b.jpg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("missing.gif: cannot be read")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("notes.txt: not a picture")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("folder.png: cannot be read: Is a directory"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("3 of 5 files cannot be added")) << run.err.toStdString();
    // Good files must not be named among the errors, even though they are not added either.
    EXPECT_FALSE(run.err.contains("a.png")) << run.err.toStdString();
    EXPECT_FALSE(std::filesystem::exists(database));
}

// The rows written before the failing file are big enough to reach the database file before
// the end of the transaction; rolling back must still leave every byte as it was.
TEST(ImportRun, AFailedRunLeavesAnExistingDatabaseByteForByteUnchanged) {
    fixtures::TempDir dir;
    const auto database = dir / "images.db";
    fixtures::writeImageDatabase(database, fixtures::numberedRows(3));
    const Bytes before = fixtures::readFile(database);

    // Four million random pixels in an uncompressed format keep the file large. The fixed seed
    // makes the picture the same on each run.
    QImage noise(2000, 2000, QImage::Format_RGB32);
    QRandomGenerator random(11);
    // RGB32 takes four bytes a pixel, so `width` 32-bit values fill exactly one row.
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    fixtures::writeFile(dir / "noise.bmp", fixtures::qtFile(noise, "bmp"));
    fixtures::writeFile(dir / "a.png", png());

    const auto failed = runImport(
        {arg(database), arg(dir / "noise.bmp"), arg(dir / "a.png"), arg(dir / "gone.png")});
    ASSERT_EQ(failed.exitCode, 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains("gone.png")) << failed.err.toStdString();
    EXPECT_TRUE(fixtures::readFile(database) == before);
    // SQLite removes its rollback journal when a transaction ends; one left behind would mean that
    // the undoing was not finished.
    EXPECT_FALSE(std::filesystem::exists(dir / "images.db-journal"));

    // A good run appends after the rows that were there.
    const auto added = runImport({arg(database), arg(dir / "a.png"), arg(dir / "noise.bmp")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_TRUE(added.out.contains("added 2 pictures")) << added.out.toStdString();
    const auto rows = readImageRows(database);
    // The three rows from before plus the two just added; the failed run must not have contributed
    // any.
    ASSERT_EQ(rows.size(), 5u);
    // Made afresh as the reference, which relies on numberedRows giving the same rows each time
    // for the same count.
    const auto original = fixtures::numberedRows(3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].keyImage, original[i].keyImage);
        EXPECT_EQ(rows[i].imageData, original[i].imageData);
    }
    // Keys go on from the highest one, in command-line order: a.png gets key 4 and type 1 (PNG),
    // noise.bmp key 5 and type 3 (BMP).
    EXPECT_EQ(rows[3].keyImage, 4);
    EXPECT_EQ(rows[3].imageType, 1);
    EXPECT_EQ(rows[4].keyImage, 5);
    EXPECT_EQ(rows[4].imageType, 3);
}

TEST(ImportRun, AFileThatIsNoDatabaseIsReportedAndLeftAlone) {
    fixtures::TempDir dir;
    const auto database = dir / "notes.db";
    // The file must not be empty, because SQLite accepts an empty file as a new database. 3000
    // bytes also reach well past the 100-byte header that SQLite checks.
    const Bytes text(3000, 'n');
    fixtures::writeFile(database, text);
    fixtures::writeFile(dir / "a.png", png());

    const auto run = runImport({arg(database), arg(dir / "a.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("notes.db: file is not a database")) << run.err.toStdString();
    EXPECT_EQ(fixtures::readFile(database), text);
}

// Runs the same import twice, first with standard error as a pipe, then under a pseudo-terminal,
// so the only difference between the runs is the terminal.
TEST(ImportRun, ShowsProgressOnlyOnATerminal) {
    fixtures::TempDir dir;
    QStringList arguments{arg(dir / "images.db")};
    for (int i = 1; i <= 12; ++i) {
        const auto file = dir / ("p" + std::to_string(i) + ".png");
        fixtures::writeFile(file, png());
        arguments << arg(file);
    }
    const auto piped = runImport(arguments);
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();

    // The second run must start without a database; otherwise it would append to the first run's
    // rows and the last check would find 24 instead of 12.
    std::filesystem::remove(dir / "images.db");
    const auto terminal = runImport(arguments, {}, true); // script joins both streams
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out.toStdString();
    // The counter of the last file proves that progress ran to the end. It is looked for in `out`
    // because nothing arrives separately in `err` under script.
    EXPECT_TRUE(terminal.out.contains("12/12 p12.png")) << terminal.out.toStdString();
    EXPECT_EQ(readImageRows(dir / "images.db").size(), 12u);
}

TEST(ImportCommandLine, UsageErrorsHelpAndVersion) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* output; ///< part of standard output (exit 0) or standard error
    } cases[] = {
        {{}, 2, "no database file given"},
        {{"images.db"}, 2, "no picture file given"},
        {{"--frobnicate", "images.db", "a.png"}, 2, "unknown option --frobnicate"},
        {{"images.db", "-"}, 2, "unknown option -"},
        {{"--sample", "images.db", "a.png"}, 2, "--sample takes the database file only"},
        {{"--sample", "--header", "images.db"}, 2, "cannot be combined"},
        {{"--help"}, 0, "blobview-import [--header] DATABASE FILE..."},
        {{"--version"}, 0, "blobview-import "},
    };
    // One folder serves all the cases, since none of them may write a file; a single check after
    // the loop covers them together.
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        // Running inside the folder makes relative names such as images.db land there, where the
        // check for an empty folder would find them.
        const auto run = runImport(c.arguments, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        const QString& stream = c.exitCode == 0 ? run.out : run.err;
        EXPECT_TRUE(stream.contains(c.output)) << stream.toStdString();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a usage error writes no file";

    // Looks for a few key phrases rather than the whole text, so the help can be reworded around
    // them.
    const QString help = runImport({"--help"}).out;
    for (const char* part : {"--header", "--sample", "tblImageData", "5 Windows icon",
                             "nothing is added", "Exit status"})
        EXPECT_TRUE(help.contains(part)) << part;
}

// Uses a relative name with the folder as working directory, because a full path would not begin
// with a dash. The "--" is what keeps "-dash.png" from being read as an option.
TEST(ImportCommandLine, FilesAfterTheEndOfOptionsMayStartWithADash) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "-dash.png", png());
    const auto run = runImport({"--header", "--", "images.db", "-dash.png"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto rows = readImageRows(dir / "images.db");
    ASSERT_EQ(rows.size(), 1u);
    // png() encodes the picture a second time, so this relies on the encoder giving equal bytes
    // for equal pictures.
    EXPECT_EQ(rows[0].imageData, fixtures::withHeader("png", png()));
}

// The viewer keeps a read transaction open while it runs: adding to its database must fail
// cleanly, not wait for ever or change anything.
TEST(ImportRun, ADatabaseOpenInAnotherProgramIsReportedAndLeftAlone) {
    fixtures::TempDir dir;
    const auto database = dir / "images.db";
    fixtures::writeImageDatabase(database, fixtures::numberedRows(2));
    const Bytes before = fixtures::readFile(database);
    fixtures::writeFile(dir / "a.png", png());

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &reader), SQLITE_OK);
    // A plain BEGIN takes no lock yet; the lock comes with the first read.
    sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(reader, "SELECT * FROM tblImageData", -1, &select, nullptr);
    // Stepping to the first row takes the shared lock, and it is held because the statement and
    // the transaction stay open. The tool must run between here and the finalize below, or it
    // would find the database free.
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);

    const auto run = runImport({arg(database), arg(dir / "a.png")});
    // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
    // Releasing everything before the checks also lets readImageRows open the file undisturbed.
    sqlite3_finalize(select);
    sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("images.db: database is locked")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("close it and try again")) << run.err.toStdString();
    EXPECT_TRUE(fixtures::readFile(database) == before);
    EXPECT_EQ(readImageRows(database).size(), 2u);
}

// A database name is a file name as written, as for the viewer: never a URI.
TEST(ImportCommandLine, DatabaseNamesAreFileNamesAsWritten) {
    for (const char* name : {"file:images.db", "file:images.db?mode=memory", "images.db#x"}) {
        // A new folder for each name, so that a file made for one name cannot affect the checks
        // for the next.
        fixtures::TempDir dir;
        fixtures::writeFile(dir / "a.png", png());
        const auto run = runImport({name, "a.png"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err.toStdString();
        // Read as a URI, "file:images.db" would create images.db, and "mode=memory" would leave no
        // file at all.
        EXPECT_FALSE(std::filesystem::exists(dir / "images.db")) << name;
        // The joined path begins with the folder and not with "file:", so reading back does not
        // run into the URI form itself.
        ASSERT_EQ(readImageRows(dir / name).size(), 1u) << name;
    }
}
