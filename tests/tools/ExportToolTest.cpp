// blobview-export, run as a person runs it: the files it writes against the stored pictures and
// against the viewer's double-click export, what it refuses, its summary and progress.

#include "core/Errors.h"
#include "core/FileDescriptor.h"
#include "files/PictureExport.h"
#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "picture/PngEncoder.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/ImportToolRun.h"

#include <QImage>
#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

// One record of the fixture database; its place in records(), counted from 1, is the number in its
// file's name. A `field` without a value is stored as NULL, which the summary counts apart from an
// empty value.
struct Record {
    std::optional<Bytes> field;
    std::string file; // what the export names it; empty: skipped
    Bytes stored;     // the file's bytes as stored (behind the header)
};

// Made once: the toolkit's icon writer does not give the same bytes twice.
const std::vector<Record>& records() {
    static const std::vector<Record> all = [] {
        const QImage image = fixtures::patternImage(24, 16);
        const Bytes png = fixtures::qtFile(image, "PNG");
        const Bytes jpeg = fixtures::jpegFile(image);
        const Bytes ico = fixtures::qtFile(image, "ICO");
        const Bytes gif = fixtures::gifFile(image);
        const Bytes ppm = fixtures::qtFile(image, "PPM");
        const Bytes bmp = fixtures::qtFile(image, "BMP");
        const Bytes tiff = fixtures::qtFile(image, "TIFF");
        // Tests pick records by place: [0] is the PNG, [1] the JPEG, [9] the BMP, and record 3 is
        // the icon that cannot become a JPEG. The expected summaries count them as well (9
        // pictures, 1 NULL, 1 empty, 1 unrecognised), so a change to this list has to be followed
        // there.
        return std::vector<Record>{
            {png, "1.png", png},
            {jpeg, "2.jpg", jpeg},
            {fixtures::withHeader("ico", ico), "3.ico", ico},
            {std::nullopt, "", {}},
            {Bytes{}, "", {}},
            {Bytes{0, 1, 2, 3, 4, 5}, "", {}},
            {gif, "7.gif", gif},
            {fixtures::withHeader("jpeg", jpeg), "8.jpg", jpeg},
            {ppm, "9.ppm", ppm},
            {bmp, "10.bmp", bmp},
            {tiff, "11.tif", tiff}, // past the first packet of 10
            // A picture stored as text is written as the file it decodes to.
            {[&] {
                 // Base64 text of the PNG: the field holds the letters, while `stored` below is
                 // the decoded file that the export must write.
                 const QByteArray packed =
                     QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()))
                         .toBase64();
                 return fixtures::Bytes(packed.begin(), packed.end());
             }(),
             "12.png", png},
        };
    }();
    return all;
}

// The keys run from 1 in the order of records(), so here a picture's key and its record number are
// the same.
fs::path writeFixture(const fixtures::TempDir& dir) {
    std::vector<fixtures::ImageRow> rows;
    std::int64_t key = 1;
    for (const Record& r : records())
        rows.push_back({key++, 0, r.field});
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, rows);
    return db;
}

QStringList args(std::initializer_list<std::string> list) {
    QStringList result;
    for (const std::string& s : list)
        result << QString::fromStdString(s);
    return result;
}

// The empty third argument is the working folder, which these runs leave at its default;
// `onTerminal` lets a test see what the tool shows to a person at a terminal.
tooltest::ToolRun runExport(const QStringList& arguments, bool onTerminal = false) {
    return tooltest::runTool(BLOBVIEW_EXPORT_TOOL, arguments, {}, onTerminal);
}

// Hidden names are listed too, so a temporary file left behind makes a comparison fail.
std::vector<std::string> filesIn(const fs::path& folder) {
    return fixtures::namesIn(folder);
}

// Sorted as text, to match the listing: "1.png", "10.bmp", "11.tif", "12.png", "2.jpg", since '.'
// sorts before the digits and the digits sort one by one.
std::vector<std::string> expectedNames() {
    std::vector<std::string> names;
    for (const Record& r : records())
        if (!r.file.empty())
            names.push_back(r.file);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The plain run, without options. Skipped records still use up their numbers: records 4 to 6 give
// no file, and the next picture is 7.gif.
TEST(ExportTool, WritesEveryPictureAsStored) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    const Bytes before = fixtures::readFile(db);
    fs::create_directory(dir / "out");
    const auto run = runExport(args({db.string(), (dir / "out").string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The four numbers before "failed" add up to the 12 records, and skipped ones are no failure,
    // so the status is 0.
    EXPECT_EQ(run.out.toStdString(), "9 pictures written to " + (dir / "out").string() +
                                         "; skipped 1 NULL, 1 empty, 1 unrecognised; 0 failed\n");
    EXPECT_EQ(filesIn(dir / "out"), expectedNames());
    for (const Record& r : records()) {
        if (!r.file.empty()) {
            EXPECT_EQ(fixtures::readFile(dir / "out" / r.file), r.stored) << r.file;
        }
    }
    EXPECT_EQ(fixtures::readFile(db), before) << "the database was written";
    // A journal beside the database would mean that the tool had begun to write to it, even if the
    // bytes came out the same.
    EXPECT_FALSE(fs::exists(dir / "pictures.db-journal"));
}

// Large pictures, of many of the chunks the store copies in, some too large to be kept as they
// are fetched (read again when asked for), in packets that mix both: each file is its blob.
TEST(ExportTool, LargePicturesAreWrittenByteForByte) {
    fixtures::TempDir dir;
    const fs::path db = dir / "large.db";
    // The sizes go up and down on purpose, from a few bytes to 14 MiB, so that small and very
    // large pictures alternate within one run.
    const std::size_t sizes[] = {65536 + 3, 14 << 20, 300000, (13 << 20) + 5, 2, 1 << 20};
    std::vector<fixtures::ImageRow> rows;
    std::vector<Bytes> stored;
    for (std::size_t n = 0; n < std::size(sizes); ++n) {
        // At least four bytes, room for the JPEG start written over them below: the entry of 2
        // becomes a picture of 4 bytes that is nothing but that start.
        Bytes data(std::max<std::size_t>(sizes[n], 4));
        // The bytes depend on the position and on the record, so a chunk that is lost, repeated,
        // moved or taken from another picture changes the file.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t((i * 2654435761u + n * 97 + (i >> 20)) >> 13);
        const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0}; // recognised, never decoded
        std::copy(std::begin(jpeg), std::end(jpeg), data.begin());
        stored.push_back(data);
        rows.push_back({std::int64_t(n + 1), 7, data});
    }
    fixtures::writeImageDatabase(db, rows);
    fs::create_directory(dir / "out");
    const auto run = runExport(args({db.string(), (dir / "out").string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Compared inside EXPECT_TRUE, so that a mismatch prints the record number and not megabytes
    // of bytes.
    for (std::size_t n = 0; n < stored.size(); ++n)
        EXPECT_TRUE(fixtures::readFile(dir / "out" / (std::to_string(n + 1) + ".jpg")) == stored[n])
            << n + 1;
}

TEST(ExportTool, JpegWritesWhatTheDoubleClickWrites) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "viewer");
    const auto run = runExport(args({"--jpeg", db.string(), (dir / "out").string()}));
    // The icon cannot become a JPEG, in the viewer either.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.toStdString().find("blobview-export: record 3: TODO: Conversion"),
              std::string::npos)
        << run.err.toStdString();
    // Nine pictures less the icon. A record that fails does not stop those after it.
    EXPECT_NE(run.out.toStdString().find("8 pictures written"), std::string::npos);
    int number = 0;
    for (const Record& r : records()) {
        ++number;
        const std::string name = std::to_string(number) + ".jpg";
        // The icon is left out along with the skipped records: its failed conversion must leave no
        // file under its name.
        if (r.file.empty() || number == 3) {
            EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
            continue;
        }
        // The view decodes for its own size; the export saves that picture.
        auto data = std::make_shared<const Bytes>(*r.field);
        // The field goes in as stored, with its header or as Base64 text, because the viewer's own
        // loader has to unpack it just as the tool does.
        auto picture = loadPictureField(data, QSize(639, 480));
        ASSERT_NE(picture, nullptr) << name;
        // The viewer's file is made by the function behind the double-click, so the comparison
        // below is between two whole JPEG files, byte for byte.
        savePictureToFile(picture.get(), (dir / "viewer" / name).string(), "jpg");
        EXPECT_EQ(fixtures::readFile(dir / "out" / name), fixtures::readFile(dir / "viewer" / name))
            << name;
    }
}

TEST(ExportTool, TableAndColumnOfAnotherLayout) {
    fixtures::TempDir dir;
    const fs::path db = dir / "tiles.db";
    const Bytes png = fixtures::qtFile(fixtures::patternImage(8, 8), "PNG");
    // A name with a space needs quoting, a table WITHOUT ROWID has no rowid to find a record by,
    // and a text column stands before the pictures.
    fixtures::execSql(db, "CREATE TABLE \"map tiles\" (z INT PRIMARY KEY, title TEXT, tile BLOB, "
                          "thumb BLOB) WITHOUT ROWID;"
                          "INSERT INTO \"map tiles\" VALUES (1, 't', " +
                              fixtures::sqlBlob(png) + ", NULL)");
    // Without --column the picture must come from `tile`, as `thumb` is NULL and would give no
    // file. "THUMB" finds `thumb` whatever its case, and its NULL is skipped with status 0; a
    // column or table that does not exist gives 1.
    struct Case {
        QStringList options;
        int status;
        std::vector<std::string> files;
    } cases[] = {
        {args({"--table", "map tiles"}), 0, {"1.png"}},
        {args({"--table=map tiles", "--column", "THUMB"}), 0, {}},
        {args({"--table", "map tiles", "--column", "nosuch"}), 1, {}},
        {args({"--table", "no such"}), 1, {}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that a file of the case before cannot stand in for one that
        // is missing.
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        const auto run = runExport(QStringList(c.options) << QString::fromStdString(db.string())
                                                          << QString::fromStdString(out.string()));
        EXPECT_EQ(run.exitCode, c.status)
            << c.options.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_EQ(filesIn(out), c.files) << c.options.join(' ').toStdString();
    }
    const auto missing =
        runExport(args({"--table", "t", (dir / "none.db").string(), dir.path().string()}));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.toStdString().find("unable to open database file"), std::string::npos);
    // SQLite makes a missing database when it is opened with leave to create it; the tool must
    // open it without.
    EXPECT_FALSE(fs::exists(dir / "none.db")) << "the tool made the database";
}

// Tables whose stored values do not line up with their columns: a generated column before the
// picture, a picture column added after the rows. Every file holds its own record's picture.
TEST(ExportTool, GeneratedAndAddedColumnsExportTheirOwnPictures) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pictures.db";
    const Bytes png = fixtures::qtFile(fixtures::patternImage(8, 8), "PNG");
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(8, 8));
    const Bytes gif = fixtures::gifFile(fixtures::patternImage(8, 8));
    const std::string p = fixtures::sqlBlob(png), j = fixtures::sqlBlob(jpeg),
                      g = fixtures::sqlBlob(gif);
    // A virtual column takes no place in the stored row: `img` is the third column but the second
    // stored value. Reading the stored values by column number would find `thumb` instead, giving
    // the JPEG for record 1 and a file for record 2, whose `img` is NULL.
    fixtures::execSql(db, "CREATE TABLE before (id INTEGER PRIMARY KEY, g BLOB GENERATED ALWAYS "
                          "AS (substr(img, 1, 4)) VIRTUAL, img BLOB, thumb BLOB);"
                          "INSERT INTO before(img, thumb) VALUES (" +
                              p + ", " + j + "), (NULL, " + p + "), (" + g + ", NULL)");
    // Here the virtual column stands straight before the last one: `img` is the fourth column but
    // the third stored value, so a read by column number would run past the end of the row. The
    // one byte of record 2 is a value, but no picture.
    fixtures::execSql(db, "CREATE TABLE after (id INTEGER PRIMARY KEY, name TEXT, up TEXT "
                          "GENERATED ALWAYS AS (upper(name)) VIRTUAL, img BLOB);"
                          "INSERT INTO after(name, img) VALUES ('a', " +
                              j + "), ('b', x'00')");
    // ALTER TABLE does not rewrite the rows: the stored row of 'old' ends before `img`, and its
    // GIF comes from the column's default in the schema. Record 2 has its PNG in the row itself.
    fixtures::execSql(db, "CREATE TABLE added (id INTEGER PRIMARY KEY, name TEXT);"
                          "INSERT INTO added(name) VALUES ('old');"
                          "ALTER TABLE added ADD COLUMN img BLOB DEFAULT " +
                              g +
                              ";"
                              "INSERT INTO added VALUES (2, 'new', " +
                              p + ")");
    struct Case {
        const char* table;
        std::vector<std::pair<std::string, Bytes>> files;
        std::string summary; // after "N pictures written to FOLDER"
    } cases[] = {
        {"before", {{"1.png", png}, {"3.gif", gif}}, "; skipped 1 NULL, 0 empty, 0 unrecognised"},
        {"after", {{"1.jpg", jpeg}}, "; skipped 0 NULL, 0 empty, 1 unrecognised"},
        {"added", {{"1.gif", gif}, {"2.png", png}}, "; skipped 0 NULL, 0 empty, 0 unrecognised"},
    };
    // Each table has an output folder of its own, named after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const fs::path out = dir / c.table;
        fs::create_directory(out);
        const auto run =
            runExport(args({"--table", c.table, "--column", "img", db.string(), out.string()}));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The skipped counts are compared too: a value read from the wrong column could also show
        // as a record skipped for the wrong reason.
        EXPECT_EQ(run.out.toStdString(), std::to_string(c.files.size()) + " pictures written to " +
                                             out.string() + c.summary + "; 0 failed\n");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.files) {
            names.push_back(name);
            EXPECT_EQ(fixtures::readFile(out / name), bytes) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(filesIn(out), names);
    }
}

TEST(ExportTool, NeverReplacesWithoutForceNorFollowsALink) {
    // `plant` prepares the folder before the run and `planted` judges it afterwards. Where --force
    // meets an ordinary file, the judgement is the other way round: the file must now hold the
    // picture of record 1.
    struct Case {
        const char* name;
        std::function<void(const fs::path& out)> plant;
        bool force;
        int status;
        std::function<bool(const fs::path& out)> planted; // what was planted is as it was
    } cases[] = {
        {"existing file",
         [](const fs::path& o) {
             fixtures::writeFile(o / "1.png", {1, 2});
         },
         false, 1,
         [](const fs::path& o) {
             return fixtures::readFile(o / "1.png") == Bytes{1, 2};
         }},
        {"existing file, --force",
         [](const fs::path& o) {
             fixtures::writeFile(o / "1.png", {1, 2});
         },
         true, 0,
         [](const fs::path& o) { return fixtures::readFile(o / "1.png") == records()[0].stored; }},
        {"dangling link",
         [](const fs::path& o) { fs::create_symlink(o / "elsewhere", o / "1.png"); }, false, 1,
         [](const fs::path& o) {
             // Opening a dangling link to create a file would make its target, so `elsewhere` must
             // still be missing, and the link must still be a link.
             return fs::is_symlink(o / "1.png") && !fs::exists(o / "elsewhere");
         }},
        {"link to a file, --force",
         [](const fs::path& o) {
             fixtures::writeFile(o / "target", {9});
             fs::create_symlink(o / "target", o / "2.jpg");
         },
         true, 1,
         [](const fs::path& o) {
             // --force replaces files, not links: both the link and the bytes it leads to stay,
             // and the record fails with status 1.
             return fs::is_symlink(o / "2.jpg") && fixtures::readFile(o / "target") == Bytes{9};
         }},
        {"the database itself, --force",
         [](const fs::path& o) {
             // A hard link is an ordinary file to look at, so the check for links does not catch
             // it. Writing over it in place would destroy the database while it is being read.
             fs::create_hard_link(o.parent_path() / "pictures.db", o / "1.png");
         },
         true, 1,
         [](const fs::path& o) {
             // Still the same file under both names: the tool has neither written over it nor put
             // a new file in its place.
             return fs::equivalent(o / "1.png", o.parent_path() / "pictures.db");
         }},
        {"link to a file",
         [](const fs::path& o) {
             fixtures::writeFile(o / "target", {9});
             fs::create_symlink(o / "target", o / "2.jpg");
         },
         false, 1,
         [](const fs::path& o) {
             return fs::is_symlink(o / "2.jpg") && fixtures::readFile(o / "target") == Bytes{9};
         }},
    };
    // Each case gets a database and a folder of its own, as a run that went wrong could have
    // damaged either.
    for (const Case& c : cases) {
        fixtures::TempDir dir;
        const fs::path db = writeFixture(dir);
        const fs::path out = dir / "out";
        fs::create_directory(out);
        c.plant(out);
        QStringList a;
        if (c.force)
            a << "--force";
        a << QString::fromStdString(db.string()) << QString::fromStdString(out.string());
        const Bytes before = fixtures::readFile(db);
        const auto run = runExport(a);
        EXPECT_EQ(run.exitCode, c.status) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(c.planted(out)) << c.name;
        // Checked in each case, though it matters most where the output name is the database
        // itself.
        EXPECT_EQ(fixtures::readFile(db), before) << c.name << ": the database was written";
        // Every other picture is written all the same.
        EXPECT_EQ(fixtures::readFile(out / "10.bmp"), records()[9].stored) << c.name;
    }
}

TEST(ExportTool, AFolderItCannotWriteLeavesNoPartialFile) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    // A tmpfs of 16 KiB: the small pictures fit, the rest does not.
    const fs::path out = dir / "small";
    fs::create_directory(out);
    if (::mount("tmpfs", out.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root, as in CI)";
    // Too large for the 16 KiB whatever else is there: at three bytes a pixel, 200 × 200 pixels
    // are 120,000 bytes.
    const Bytes big = fixtures::qtFile(fixtures::patternImage(200, 200), "BMP");
    // The database now holds just these two records, so that the first fits and the second fails
    // part way.
    fixtures::writeImageDatabase(db, {{1, 0, records()[0].stored}, {2, 0, big}});
    const auto run = runExport(args({db.string(), out.string()}));
    // Listed before the file system is detached: afterwards `small` is again the empty folder
    // underneath.
    const std::vector<std::string> left = filesIn(out);
    ::umount2(out.c_str(), MNT_DETACH);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.toStdString().find("record 2: Stream write error"), std::string::npos)
        << run.err.toStdString();
    // The file that ran out of space must be gone, under its own name and under a temporary one,
    // while the one before it stays.
    EXPECT_EQ(left, std::vector<std::string>{"1.png"}) << "a partial or temporary file is left";

    // A read-only folder, for a user the folder's mode applies to.
    if (::geteuid() == 0) {
        // The folder belongs to root, so the other user can look into it but make nothing there.
        // Root itself is not held back by a folder's mode, which is why the tool runs as somebody
        // else.
        const fs::path locked = dir / "locked";
        fs::create_directory(locked);
        // The other user must be able to pass through the temporary folder and read the database,
        // or the run would fail for a reason that is not the one tested.
        fs::permissions(dir.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(db,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        const auto other = tooltest::runTool(
            "setpriv", args({"--reuid=65534", "--regid=65534", "--clear-groups",
                             BLOBVIEW_EXPORT_TOOL, db.string(), locked.string()}));
        // Said once, before any record is read.
        EXPECT_EQ(other.exitCode, 2) << other.err.toStdString();
        EXPECT_EQ(other.err.toStdString(), "blobview-export: cannot write into the folder \"" +
                                               locked.string() + "\": Permission denied\n");
        EXPECT_TRUE(filesIn(locked).empty());

        // With --force a file there that the user may write is written over in place.
        fs::permissions(locked, fs::perms(0777));
        // A file's own mode decides who may change its content, the folder's mode who may make
        // names in it. With 0666 in a folder of 0755 the other user can write over 1.png but can
        // make no temporary file beside it.
        fixtures::writeFile(locked / "1.png", {1, 2, 3});
        fs::permissions(locked / "1.png", fs::perms(0666));
        fs::permissions(locked, fs::perms(0755));
        const auto forced = tooltest::runTool(
            "setpriv", args({"--reuid=65534", "--regid=65534", "--clear-groups",
                             BLOBVIEW_EXPORT_TOOL, "--force", db.string(), locked.string()}));
        // Record 1 is written in place; record 2 has no file there to write over and cannot make
        // one, so the run ends with 1 and not 2.
        EXPECT_EQ(forced.exitCode, 1) << forced.err.toStdString();
        EXPECT_NE(forced.err.toStdString().find("record 2: Unable to create file"),
                  std::string::npos)
            << forced.err.toStdString();
        EXPECT_EQ(filesIn(locked), std::vector<std::string>{"1.png"});
        // The whole content is compared, so the old three bytes have been replaced.
        EXPECT_EQ(fixtures::readFile(locked / "1.png"), records()[0].stored);
    }
}

TEST(ExportTool, ShowsItsProgressOnATerminal) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    fs::create_directory(dir / "out");
    const auto run = runExport(args({db.string(), (dir / "out").string()}), true);
    EXPECT_EQ(run.exitCode, 0);
    // On a terminal it does not matter here which stream carries the progress, so both are
    // searched.
    const std::string shown = (run.out + run.err).toStdString();
    // Progress counts records and not files: 12 of 12, though three of them are skipped.
    EXPECT_NE(shown.find("12/12 records"), std::string::npos) << shown;
    EXPECT_NE(shown.find("pictures/s"), std::string::npos) << shown;
}

TEST(ExportTool, UsageErrorsHelpAndVersion) {
    // None of the databases named here exists. The status 2 and the text show that the command
    // line is judged before anything is opened.
    struct Case {
        QStringList arguments;
        int status;
        std::string text;
    } cases[] = {
        {args({"--help"}), 0, "Usage: blobview-export"},
        {args({"--version"}), 0, "blobview-export "},
        {args({"only.db"}), 2, "a database and a folder are needed"},
        {args({"a.db", "out", "more"}), 2, "a database and a folder are needed"},
        {args({"--table"}), 2, "option --table needs a name"},
        {args({"--gif", "a.db", "out"}), 2, "unknown option --gif"},
    };
    for (const Case& c : cases) {
        const auto run = runExport(c.arguments);
        EXPECT_EQ(run.exitCode, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_NE((run.out + run.err).toStdString().find(c.text), std::string::npos)
            << c.arguments.join(' ').toStdString();
    }
}

namespace {

/// A database of `count` records, each holding the same small PNG.
fs::path manyPictures(const fixtures::TempDir& dir, int count) {
    // The keys 1 to `count` give the files "1.png" to "COUNT.png", all with the same bytes, so a
    // test needs no table of expected pictures.
    std::vector<fixtures::ImageRow> rows;
    for (int key = 1; key <= count; ++key)
        rows.push_back({key, 0, records()[0].stored});
    const fs::path db = dir / "many.db";
    fixtures::writeImageDatabase(db, rows);
    return db;
}

/// Another process's hand in the folder while the tool runs: `act` is called with the name of
/// every entry made or moved into `folder` (found with inotify), on a thread of its own, until
/// this object ends.
class FolderWatcher {
public:
    // The watch is in place before the constructor returns, so nothing made in the folder after
    // that is missed, even if the thread starts late: the kernel queues the events.
    FolderWatcher(const fs::path& folder, std::function<void(const std::string&)> act)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), act_(std::move(act)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        // Started last, once the descriptor, the callback and the watch that run() uses are ready.
        thread_ = std::thread([this] { run(); });
    }
    // Once join returns, `act` is not running and will not be called again. A test may then read
    // what its callback wrote without a lock, provided that the watcher's scope has ended.
    ~FolderWatcher() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        // The events are read in place through a cast, so the buffer needs the alignment of their
        // structure.
        alignas(inotify_event) char buffer[64 * 1024];
        while (!stop_) {
            pollfd ready{fd_.get(), POLLIN, 0};
            // The wait of 20 ms bounds how long the destructor blocks: after each one the loop
            // looks at `stop_` again.
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            // One read can bring many events. When it fails it returns -1, and the loop does not
            // run at all.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event about the folder itself has no name and a length of 0. A name is padded
                // with zero bytes, and the conversion to a string stops at the first.
                if (event->len > 0)
                    act_(event->name);
                // `len` includes the padding, so this lands exactly on the next event.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    FileDescriptor fd_;
    std::function<void(const std::string&)> act_;
    // Set by the thread that destroys the object and read by the watching one, hence atomic.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

/// The name a hidden temporary file `.NAME.XXXXXXXX` stands in for, else "".
std::string temporaryTarget(const std::string& entry) {
    // Eleven is the shortest such name: a dot, one character, a dot and eight more. For
    // ".3.png.deadbeef", of 15 characters, the second dot is looked for at 15 - 9 = 6, and the
    // name returned is the 15 - 10 = 5 characters after the first: "3.png".
    if (entry.size() < 11 || entry[0] != '.' || entry[entry.size() - 9] != '.')
        return "";
    return entry.substr(1, entry.size() - 10);
}

/// The files the tool said it did not write because they exist.
std::set<std::string> reportedAsExisting(const QString& errors, const fs::path& folder) {
    std::set<std::string> names;
    // The message has to name the folder and point to --force in just these words; otherwise the
    // name is not collected, and the comparison with the planted names fails.
    const std::regex line("record [0-9]+: \"" + folder.string() +
                          "/([^\"]+)\" exists already \\(--force replaces it\\)");
    const std::string text = errors.toStdString();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

} // namespace

// Without --force, a file that takes the name while the tool writes its picture is kept: the
// other process plants each file the moment the tool's temporary file for it, or the file
// before it, appears.
TEST(ExportTool, AFileThatAppearsDuringTheWriteIsKeptWithoutForce) {
    fixtures::TempDir dir;
    constexpr int kRecords = 200;
    const fs::path db = manyPictures(dir, kRecords);
    const fs::path out = dir / "out";
    const Bytes planted = {'p', 'l', 'a', 'n', 't', 'e', 'd'};
    // Filled on the watcher's thread and read here only between runs, when the watcher of that
    // round has been destroyed and its thread has ended.
    std::set<std::string> plantedNames;
    tooltest::ToolRun run;
    // The planter may be too slow for a run; a few runs give it its chance.
    for (int attempt = 0; attempt < 20 && plantedNames.empty(); ++attempt) {
        // A new round starts only when nothing has been planted so far, so emptying the folder is
        // enough and the set of names needs no reset.
        fs::remove_all(out);
        fs::create_directory(out);
        // The tool names its files one after the other: when one appears, the next is planted.
        FolderWatcher planter(out, [&](const std::string& entry) {
            if (plantedNames.count(entry))
                return; // one of ours
            // Both kinds of entry lead to a name to plant. "17.png" is a finished file, so the
            // next is "18.png"; ".18.png.deadbeef" is the temporary file for "18.png" itself.
            // After "200.png" there is no next one.
            const bool named = std::isdigit(static_cast<unsigned char>(entry.front()));
            const int next = named ? std::stoi(entry) + 1 : 0;
            const std::string target = !named             ? temporaryTarget(entry)
                                       : next <= kRecords ? std::to_string(next) + ".png"
                                                          : "";
            // O_EXCL makes this a fair race: the file is planted only if the name is still free,
            // so a file of the tool's is never damaged by the test.
            const int fd = target.empty() ? -1
                                          : ::open((out / target).c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return; // the tool was first
            EXPECT_EQ(::write(fd, planted.data(), planted.size()), ssize_t(planted.size()));
            ::close(fd);
            // Events are handled one at a time on this thread, so the name is in the set before
            // the event of our own file is looked at; that one is then passed over and does not
            // plant the next.
            plantedNames.insert(target);
        });
        run = runExport(args({db.string(), out.string()}));
    }
    ASSERT_FALSE(plantedNames.empty()) << "nothing was planted: the test proves nothing";
    std::cout << plantedNames.size() << " of " << kRecords << " files planted meanwhile\n";
    // Equal sets say two things: each planted file was reported, and no file was reported that had
    // not been planted.
    EXPECT_EQ(reportedAsExisting(run.err, out), plantedNames) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.toStdString().find(std::to_string(kRecords - plantedNames.size()) +
                                         " pictures written"),
              std::string::npos)
        << run.out.toStdString();
    int replaced = 0;
    for (int number = 1; number <= kRecords; ++number) {
        const std::string name = std::to_string(number) + ".png";
        // Each number must have a file by now, either the planted one or the picture.
        const Bytes now = fixtures::readFile(out / name);
        if (plantedNames.count(name))
            replaced += now != planted;
        else
            EXPECT_EQ(now, records()[0].stored) << name;
    }
    EXPECT_EQ(replaced, 0) << "of " << plantedNames.size() << " planted files";
    // One file for each record, planted or written, makes 200. Any more would be temporary files.
    EXPECT_EQ(filesIn(out).size(), std::size_t(kRecords)) << "a temporary file is left";
}

// The folder is swapped for a link to another one once the first file is in: every file still
// goes into the folder the run started with.
TEST(ExportTool, WritesEveryFileIntoTheFolderItOpened) {
    fixtures::TempDir dir;
    constexpr int kRecords = 200;
    const fs::path db = manyPictures(dir, kRecords);
    // `out` is the name the tool is given, `moved` is where that folder ends up, and `elsewhere`
    // is where the name leads after the swap.
    const fs::path out = dir / "out", moved = dir / "moved", elsewhere = dir / "elsewhere";
    fs::create_directory(out);
    fs::create_directory(elsewhere);
    std::atomic<bool> swapped = false;
    tooltest::ToolRun run;
    {
        // The swapper has a block of its own, so that its thread has ended before the folders are
        // looked at.
        FolderWatcher swapper(out, [&](const std::string& entry) {
            if (entry == "1.png" && !swapped) {
                // The folder moves with the files already in it and the link takes its old name. A
                // tool that opened each file by its full path would from now on write into
                // `elsewhere`.
                fs::rename(out, moved);
                fs::create_directory_symlink(elsewhere, out);
                swapped = true;
            }
        });
        run = runExport(args({db.string(), out.string()}));
    }
    // Without this check a run that finished before the swap would pass for the wrong reason.
    ASSERT_TRUE(swapped) << "the folder was not swapped: the test proves nothing";
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // All 200 files, the first one included, since it moved along with its folder.
    EXPECT_EQ(filesIn(moved).size(), std::size_t(kRecords));
    EXPECT_EQ(filesIn(elsewhere), std::vector<std::string>{}) << "the files were split";
}

// A link as the folder is followed as the kernel's protected-symlink rule allows, whatever the
// system's setting: not one that another user planted in a sticky folder anyone may write.
TEST(ExportTool, ALinkToTheFolderPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root (as in CI)";
    constexpr uid_t kOther = 65534;
    // The tool runs as root here. A link is refused only if the folder is both sticky and writable
    // by anyone and the link belongs neither to the user who follows it nor to the folder's owner.
    // The first case meets all of these; each other case changes one of them.
    struct Case {
        const char* name;
        mode_t sharedMode;
        uid_t sharedOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, kOther, false},
        {"my own link there", 01777, 0, 0, true},
        {"the folder owner's link there", 01777, kOther, kOther, true},
        {"another user's link in a folder that is not sticky", 0777, 0, kOther, true},
        {"another user's link in a sticky folder others may not write", 01775, 0, kOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const fs::path db = writeFixture(dir);
        const fs::path shared = dir / "shared", target = dir / "target";
        fs::create_directory(shared);
        fs::create_directory(target);
        ASSERT_EQ(::chown(shared.c_str(), c.sharedOwner, c.sharedOwner), 0);
        // Set with chmod, since the mode a new folder gets is cut down by the umask: 01777 has to
        // arrive in full.
        ASSERT_EQ(::chmod(shared.c_str(), c.sharedMode), 0);
        fs::create_directory_symlink(target, shared / "out");
        // lchown changes the owner of the link itself; chown would follow it and change `target`.
        ASSERT_EQ(::lchown((shared / "out").c_str(), c.linkOwner, c.linkOwner), 0);

        const auto run = runExport(args({db.string(), (shared / "out").string()}));
        fixtures::TempDir viewer;
        const auto picture =
            loadPictureField(std::make_shared<const Bytes>(records()[1].stored), QSize(639, 480));
        ASSERT_NE(picture, nullptr);
        std::string viewerError;
        try {
            // The viewer's export has to keep the same rule. It runs after the tool, so where the
            // link is followed 2.jpg is there already and is written over, and the listing of
            // `target` stays that of the tool.
            savePictureToFile(picture.get(), (shared / "out" / "2.jpg").string(), "jpg");
        } catch (const EFCreateError& e) {
            viewerError = e.message();
        }
        if (c.followed) {
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(filesIn(target), expectedNames());
            EXPECT_EQ(viewerError, "");
        } else {
            // Status 2 and a single message: the folder is refused as a whole, not record by
            // record.
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.err.toStdString(),
                      "blobview-export: cannot write into the folder \"" +
                          (shared / "out").string() +
                          "\": it is a symbolic link another user made in a sticky folder "
                          "anyone may write, which is not followed\n");
            EXPECT_EQ(viewerError,
                      "Unable to create file \"" + (shared / "out" / "2.jpg").string() + "\"");
            // Neither the tool nor the viewer got anything through the link.
            EXPECT_EQ(filesIn(target), std::vector<std::string>{});
        }
    }
}

// Temporary files that killed runs (of this tool or of the viewer) left in the folder are
// removed; a live one, held locked, and files of other names stay.
TEST(ExportTool, RemovesTheTemporaryFilesKilledRunsLeft) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // Both have the full form of a leftover: a dot, a numbered picture name, a dot and eight
    // hexadecimal digits. No lock is held on them.
    const std::vector<std::string> stale = {".3.png.deadbeef", ".12.jpg.00000000"};
    // Each fails in one point: "notes.txt" and "live.png" are not numbered names, "deadbee" has
    // seven digits, and ".5.png.cafebabe" has the right form but is locked below.
    const std::vector<std::string> others = {".notes.txt.deadbeef", ".3.png.deadbee",
                                             ".live.png.cafebabe", ".5.png.cafebabe"};
    for (const std::string& name : stale)
        fixtures::writeFile(out / name, {1});
    for (const std::string& name : others)
        fixtures::writeFile(out / name, {2});
    // The lock belongs to this open descriptor and ends when it is closed, so `live` has to stay
    // in scope until the run is over.
    const FileDescriptor live(::open((out / ".5.png.cafebabe").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_SH), 0);

    const auto run = runExport(args({db.string(), out.string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::vector<std::string> wanted = expectedNames();
    // The files that must stay are added to the pictures, and the whole list is sorted again
    // because their leading dot puts them first.
    wanted.insert(wanted.end(), others.begin(), others.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(filesIn(out), wanted);
}

// A folder that is missing or no folder ends the run at once with one message naming it, before
// any record is read (a database that is not there is not even looked at).
TEST(ExportTool, AFolderThatCannotBeOpenedEndsTheRunClearly) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    fixtures::writeFile(dir / "a file", {1});
    struct Case {
        std::string folder, reason;
    } cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {(dir / "a file").string(), "Not a directory"},
        {(dir / "missing" / "out").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The database is missing as well, so two errors are possible; that only the folder's is
        // reported shows which of the two is looked at first.
        const auto run = runExport(args({(dir / "none.db").string(), c.folder}));
        EXPECT_EQ(run.exitCode, 2) << c.folder;
        EXPECT_EQ(run.err.toStdString(), "blobview-export: cannot write into the folder \"" +
                                             c.folder + "\": " + c.reason + "\n");
        EXPECT_EQ(run.out.toStdString(), "");
    }
    // Nothing new has appeared: without --parents the missing folder is not made, nor is the
    // database.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a file", "pictures.db"}));
}

// --parents makes the folder and those above it; a file on the way is still an error.
TEST(ExportTool, ParentsMakesTheFolder) {
    fixtures::TempDir dir;
    const fs::path db = writeFixture(dir);
    // Three levels are missing, `a`, `b` and `out`, so making just the last one would not do.
    const fs::path out = dir / "a" / "b" / "out";
    const auto run = runExport(args({"--parents", db.string(), out.string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(filesIn(out), expectedNames());

    fixtures::writeFile(dir / "a file", {1});
    const auto blocked =
        runExport(args({"--parents", db.string(), (dir / "a file" / "out").string()}));
    // As with a folder that cannot be opened, this ends the run before any record, with 2. The
    // message names the folder asked for, not the file that is in the way.
    EXPECT_EQ(blocked.exitCode, 2);
    EXPECT_EQ(blocked.err.toStdString(), "blobview-export: cannot make the folder \"" +
                                             (dir / "a file" / "out").string() +
                                             "\": Not a directory\n");
}

// A folder that can take no more files part way ends the run with one message and the count
// of the files written, which are there.
TEST(ExportTool, AFolderThatBecomesUnwritableStopsTheRunOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the tool as another user (as in CI)";
    fixtures::TempDir dir;
    // Enough records that the run is still going when the folder is locked; the check below that
    // fewer than 2500 were written fails if it was not.
    const fs::path db = manyPictures(dir, 2500);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The folder belongs to the user the tool runs as, so the run can start. The watcher stays
    // root and can change the mode later.
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    std::atomic<bool> locked = false;
    std::optional<tooltest::ToolRun> run;
    {
        // Once the first files have their names, the folder is made read-only for the tool.
        FolderWatcher watcher(out, [&](const std::string& name) {
            // Temporary files begin with a dot and do not count as written. exchange() returns the
            // value from before, so the mode is changed once, however many names follow.
            if (name.front() != '.' && !locked.exchange(true))
                fs::permissions(out, fs::perms(0555));
        });
        run = tooltest::runTool("setpriv", args({"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 BLOBVIEW_EXPORT_TOOL, db.string(), out.string()}));
    }
    ASSERT_TRUE(locked);
    // Counted on disk, so that both numbers the tool gives are held against the files that are
    // really there.
    std::size_t written = 0;
    for (const std::string& name : filesIn(out))
        written += name.front() != '.';
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 2500u);
    EXPECT_EQ(run->exitCode, 1);
    // The whole of standard error is this one line: the records that were left are not reported
    // one by one.
    EXPECT_EQ(run->err.toStdString(), "blobview-export: cannot write into the folder \"" +
                                          out.string() + "\" any more: Permission denied; " +
                                          std::to_string(written) + " pictures written\n");
    EXPECT_NE(run->out.toStdString().find(std::to_string(written) + " pictures written"),
              std::string::npos);
}

// The two command-line tools answer a usage error as the viewer does: the error on its line,
// then the usage, on standard error, exit status 2; "-" is a file name only after "--".
TEST(ExportTool, UsageErrorsAnswerAsTheOtherPrograms) {
    fixtures::TempDir dir;
    // The same two mistakes for each tool: an option nobody knows, and a lone "-" where a file
    // name would stand.
    struct Case {
        QString program, name;
        QStringList arguments;
        std::string error;
    } cases[] = {
        {BLOBVIEW_EXPORT_TOOL, "blobview-export", args({"--frobnicate", "a.db", "out"}),
         "unknown option --frobnicate"},
        {BLOBVIEW_IMPORT_TOOL, "blobview-import", args({"--frobnicate", "a.db", "a.png"}),
         "unknown option --frobnicate"},
        {BLOBVIEW_EXPORT_TOOL, "blobview-export", args({"a.db", "-"}), "unknown option -"},
        {BLOBVIEW_IMPORT_TOOL, "blobview-import", args({"a.db", "-"}), "unknown option -"},
    };
    for (const Case& c : cases) {
        // The relative names are looked up in an empty folder, which the last check of this test
        // wants still empty.
        const auto run = tooltest::runTool(c.program, c.arguments, dir.path());
        const std::string name = c.name.toStdString();
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_EQ(run.out.toStdString(), "") << name;
        // rfind from position 0 finds the text at the very start or not at all: nothing may come
        // before the error, and the usage must follow on the next line.
        EXPECT_EQ(run.err.toStdString().rfind(name + ": " + c.error + "\nUsage: " + name + " ", 0),
                  0u)
            << run.err.toStdString();
    }
    // After "--" it is a name: the import tool reads a picture file called "-".
    const auto named =
        tooltest::runTool(BLOBVIEW_IMPORT_TOOL, args({"--", "a.db", "-"}), dir.path());
    // Status 1 and not 2: "-" was taken as a name, and the run failed later, since neither file
    // exists.
    EXPECT_EQ(named.exitCode, 1) << named.err.toStdString();
    EXPECT_EQ(named.err.toStdString().find("unknown option"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// --png: every picture as a PNG, losslessly and with its transparency, as an independent
// decoder (ImageMagick) reads it; a stored PNG as stored.
TEST(ExportTool, PngKeepsEveryPixelAndTheTransparency) {
    fixtures::TempDir dir;
    QImage translucent(6, 4, QImage::Format_ARGB32);
    // The alpha changes from row to row: 0 in the first, then 255, 185 and 115. The check thus
    // covers nothing, full and two values between, which a switch to plain on-or-off transparency
    // would lose.
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            // A fully transparent row has no colour to keep.
            translucent.setPixel(
                x, y, y == 0 ? qRgba(0, 0, 0, 0) : qRgba(40 * x, 60 * y, 200, 255 - 70 * (y - 1)));
    const QImage opaque = fixtures::patternImage(24, 16);
    const Bytes png = fixtures::qtFile(opaque, "PNG");
    struct Source {
        Bytes field;
        QImage expected; // null: the stored bytes
    } sources[] = {
        {png, QImage()},
        {fixtures::qtFile(translucent, "TIFF"), translucent},
        {fixtures::qtFile(opaque, "BMP"), opaque},
        {fixtures::gifFile(opaque), opaque},
    };
    std::vector<fixtures::ImageRow> rows;
    for (const Source& s : sources)
        rows.push_back({std::int64_t(rows.size() + 1), 0, s.field});
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, rows);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // Two spellings of one choice, which must give the same files.
    for (const QStringList& options : {args({"--png"}), args({"--format", "png"})}) {
        fs::remove_all(out);
        fs::create_directory(out);
        const auto run = runExport(QStringList(options) << QString::fromStdString(db.string())
                                                        << QString::fromStdString(out.string()));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(filesIn(out), (std::vector<std::string>{"1.png", "2.png", "3.png", "4.png"}));
        EXPECT_EQ(fixtures::readFile(out / "1.png"), png);
        // Starts at the second source: the first is a PNG already and has just been compared byte
        // for byte.
        for (std::size_t i = 1; i < std::size(sources); ++i) {
            const fs::path file = out / (std::to_string(i + 1) + ".png");
            // ImageMagick writes the bare bytes of the pixels and od prints them as decimal
            // numbers. Without -v, od would replace repeated lines by an asterisk, and flat areas
            // would be lost.
            const auto decoded = tooltest::runTool(
                "sh",
                args({"-c", "convert '" + file.string() + "' -depth 8 rgba:- | od -An -v -tu1"}));
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
            // This format has the bytes in the order red, green, blue, alpha in memory, the order
            // in which `convert` writes them.
            const QImage want = sources[i].expected.convertToFormat(QImage::Format_RGBA8888);
            std::string expected;
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width() * 4; ++x)
                    expected += " " + std::to_string(want.constScanLine(y)[x]);
            // od pads its numbers and breaks its lines; simplified() turns each run of blanks into
            // one space and drops those at the ends. The space put in front then matches
            // `expected`, where each number follows a space.
            QString got = decoded.out.simplified();
            EXPECT_EQ(" " + got.toStdString(), expected) << file;
        }
    }
    const auto both = runExport(args({"--png", "--jpeg", db.string(), out.string()}));
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.toStdString().find("more than one output format given"), std::string::npos);
    const auto unknown = runExport(args({"--format", "webp", db.string(), out.string()}));
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.toStdString().find("option --format takes as-stored, jpeg or png"),
              std::string::npos);
}

// Pictures are encoded on several workers, and the result is that of one: each file holds what
// one encode of its picture gives, names go to the first record that asks for them, and the
// errors come in record order.
TEST(ExportTool, WorkersWriteWhatOneWorkerWrites) {
    fixtures::TempDir dir;
    const Bytes ico = fixtures::qtFile(fixtures::patternImage(16, 16), "ICO");
    std::vector<fixtures::ImageRow> rows;
    std::vector<Bytes> fields;
    constexpr int kRecords = 48;
    // Records 7, 14 and so on to 42 are icons, six in all; the others alternate between BMP and
    // GIF. None is a PNG or a JPEG, so each file is the result of an encode and not a copy.
    for (int n = 1; n <= kRecords; ++n) {
        // Different sizes, so that the encodes end in another order than they start.
        const QImage image = fixtures::patternImage(8 + (n * 37) % 300, 8 + (n * 53) % 200);
        const Bytes field = n % 7 == 0   ? fixtures::withHeader("ico", ico)
                            : n % 2 == 0 ? fixtures::qtFile(image, "BMP")
                                         : fixtures::gifFile(image);
        fields.push_back(field);
        rows.push_back({n, n % 5, field}); // ImageType: five names for --name
    }
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, rows);
    const QStringList formats[] = {args({"--png"}), args({"--jpeg"})};
    for (const QStringList& format : formats) {
        const bool png = format.front() == "--png";
        // First each record has a name of its own, then the 48 records compete for five names.
        for (const bool grouped : {false, true}) {
            const fs::path out = dir / "out";
            fs::remove_all(out);
            fs::create_directory(out);
            QStringList arguments = format;
            if (grouped)
                arguments << "--name"
                          << "{ImageType}.{ext}";
            const auto run = runExport(arguments << QString::fromStdString(db.string())
                                                 << QString::fromStdString(out.string()));
            std::string expectedErrors;
            std::map<std::string, int> owner;
            // Plays the run through with one record after the other. `owner` holds each name with
            // the record that got it, and the errors are collected in record order.
            for (int n = 1; n <= kRecords; ++n) {
                const std::string ext = png ? "png" : "jpg";
                const std::string name =
                    (grouped ? std::to_string(n % 5) : std::to_string(n)) + "." + ext;
                const std::string prefix = "blobview-export: record " + std::to_string(n) + ": ";
                // This comes before the check of the name. With grouped names record 7 asks for
                // "2.jpg", which record 2 has already, yet what it must report is the failed
                // conversion.
                if (!png && n % 7 == 0) {
                    expectedErrors += prefix + "TODO: Conversion for vector or icon images of "
                                               "format \"ico\" to \"jpg\"!\n";
                    continue;
                }
                // emplace leaves an entry that is there as it is, so the first record stays the
                // owner: record 6 asks for "1.png" like record 1, and is told so.
                if (!owner.emplace(name, n).second) {
                    expectedErrors += prefix + "the file name \"" + name +
                                      "\" was given to record " + std::to_string(owner[name]) +
                                      " already\n";
                    continue;
                }
                const auto picture = loadPictureField(
                    std::make_shared<const TPictureBytes>(fields[std::size_t(n - 1)]), QSize());
                ASSERT_TRUE(picture);
                // The expected bytes come from the encoders called here, one picture at a time.
                // The JPEG callback copies what it is handed, and with assign() it counts on
                // getting the whole file in one call.
                const Bytes one = png ? encodePng(picture->raster()) : [&] {
                    Bytes bytes;
                    encodePicture(picture.get(), "jpg", [&](std::span<const std::uint8_t> b) {
                        bytes.assign(b.begin(), b.end());
                    });
                    return bytes;
                }();
                EXPECT_EQ(fixtures::readFile(out / name), one) << name;
            }
            // The encodes end in another order than the records, so the tool must hold its
            // messages back until their turn comes.
            EXPECT_EQ(run.err.toStdString(), expectedErrors);
            EXPECT_EQ(run.exitCode, expectedErrors.empty() ? 0 : 1);
            // No more files than names given out: 48 as PNG and 42 as JPEG with numbered names, 5
            // with grouped ones.
            EXPECT_EQ(filesIn(out).size(), owner.size());
        }
    }
}

// A batch holds its files open until they are durable: under a low open-file limit it is
// smaller, and every picture is still written.
TEST(ExportTool, ALowOpenFileLimitMakesSmallerBatches) {
    fixtures::TempDir dir;
    const fs::path db = manyPictures(dir, 600);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // The limit set in the shell is inherited by the tool, which exec puts in its place: "$0" is
    // the tool's path and "$@" its arguments. 150 descriptors are far fewer than the 600 pictures.
    const auto run =
        tooltest::runTool("sh", args({"-c", "ulimit -n 150 && exec \"$0\" \"$@\"",
                                      BLOBVIEW_EXPORT_TOOL, db.string(), out.string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(filesIn(out).size(), 600u);
}

// A picture with a colour profile is exported in sRGB: the re-encoded PNG and JPEG hold the
// pixels ImageMagick's own conversion (lcms) gives, not the numbers as stored.
TEST(ExportTool, ProfiledPicturesAreEncodedInSrgb) {
    const std::string profiles = "/usr/share/color/icc/ghostscript/";
    if (!fs::exists(profiles + "a98.icc") || !fs::exists(profiles + "srgb.icc"))
        GTEST_SKIP() << "no ICC profiles in " << profiles;
    fixtures::TempDir dir;
    const auto shell = [&](const std::string& command) {
        const auto run = tooltest::runTool("sh", args({"-c", command}), dir.path());
        EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err.toStdString();
        return run.out;
    };
    // `convert` only attaches a profile to a picture that has none, so the numbers stay the same
    // but now stand for other colours. Full red and lime are colours where the difference shows
    // clearly.
    shell("convert -size 40x30 gradient:red-lime a.png && convert a.png -profile " + profiles +
          "a98.icc -quality 95 a98.jpg && convert a.png -profile " + profiles + "a98.icc a98.tif");
    const fs::path db = dir / "pictures.db";
    fixtures::writeImageDatabase(db, {{1, 0, fixtures::readFile(dir / "a98.jpg")},
                                      {2, 0, fixtures::readFile(dir / "a98.tif")}});
    /// The picture's pixels as ImageMagick reads them, converted to sRGB when it has a profile.
    const auto pixels = [&](const std::string& file, bool convert) {
        // The picture carries a profile already, so giving a second one makes ImageMagick convert
        // the pixels from the first to the second.
        const QString text =
            shell("convert '" + file + "'" + (convert ? " -profile " + profiles + "srgb.icc" : "") +
                  " -depth 8 rgb:- | od -An -v -tu1");
        std::vector<int> values;
        for (const QString& value : text.simplified().split(' '))
            values.push_back(value.toInt());
        return values;
    };
    const auto meanError = [](const std::vector<int>& a, const std::vector<int>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += std::abs(a[i] - b[i]);
        return a.size() == b.size() && !a.empty() ? sum / double(a.size()) : 1e9;
    };
    for (const char* format : {"--png", "--jpeg"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir / (std::string("out") + format);
        fs::create_directory(out);
        const auto run = runExport(args({format, db.string(), out.string()}));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Each format leaves one of the two pictures to be encoded: with --png it is the JPEG of
        // record 1, with --jpeg the TIFF of record 2, while the JPEG is copied.
        const bool png = std::string(format) == "--png";
        const std::string jpeg = (out / "1.jpg").string(), other = (out / "2.jpg").string();
        // Re-encoded: the JPEG as PNG, or the TIFF as JPEG.
        const std::string encoded = png ? (out / "1.png").string() : other;
        const std::string source = (dir / (png ? "a98.jpg" : "a98.tif")).string();
        // The two converters may round differently, which the PNG's limit of one step in 255
        // allows for; the JPEG may lose a little more in its compression.
        EXPECT_LE(meanError(pixels(encoded, false), pixels(source, true)), png ? 1.0 : 2.0);
        // The opposite check: the result must lie clearly away from the unconverted numbers.
        // Without it, a test picture that the conversion hardly changes would pass the check above
        // even if the tool ignored the profile.
        EXPECT_GE(meanError(pixels(encoded, false), pixels(source, false)), 5.0)
            << "the numbers as stored";
        if (!png) // a JPEG as stored, its profile in it
            EXPECT_EQ(fixtures::readFile(jpeg), fixtures::readFile(dir / "a98.jpg"));
    }
}
