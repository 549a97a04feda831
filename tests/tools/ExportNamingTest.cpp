// blobview-export --name: files named as the database names them, on tables other programs
// wrote, and the names it refuses.

#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "tools/ImportToolRun.h"

#include <QImage>
#include <gtest/gtest.h>
#include <map>

using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

// Takes std::string items, so that literals and the strings of paths can stand in one list; each
// is converted from UTF-8.
QStringList args(std::initializer_list<std::string> list) {
    QStringList result;
    for (const std::string& s : list)
        result << QString::fromStdString(s);
    return result;
}

tooltest::ToolRun runExport(const QStringList& arguments) {
    return tooltest::runTool(BLOBVIEW_EXPORT_TOOL, arguments);
}

/// Runs a shell command line in `folder`; the test fails when it does.
void shell(const fs::path& folder, const std::string& command) {
    // ASSERT_EQ leaves just this helper: the failure is recorded, but the test that called it goes
    // on with its next step.
    const auto run = tooltest::runTool("sh", args({"-c", command}), folder);
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err.toStdString();
}

// The keys are paths relative to `folder`, such as "deep/er/c.png", so two trees in different
// places are equal when they hold the same names with the same bytes.
std::map<std::string, Bytes> tree(const fs::path& folder) {
    return fixtures::filesUnder(folder);
}

// The width tells the pictures apart: a test that gives each record its own width sees from the
// bytes whose picture a file holds.
Bytes png(int width) {
    return fixtures::qtFile(fixtures::patternImage(width, 8), "PNG");
}

} // namespace

// A table of files that sqlite-utils insert-files made, and MBTiles tiles that GDAL made: the
// files come out under their stored paths, byte for byte as sqlite3's writefile() gives them.
TEST(ExportNaming, NamesFilesAsTheDatabaseDoes) {
    fixtures::TempDir dir;
    fs::create_directories(dir / "pics" / "sub");
    fixtures::writeFile(dir / "pics" / "a.png", png(8));
    fixtures::writeFile(dir / "pics" / "sub" / "b.png", png(9));
    // The picture is laid over the whole Web Mercator world, so its 512 pixels make zoom level 1,
    // two tiles of 256 each way, and the overview of factor 2 adds the single tile of level 0. The
    // tile paths thus cover more than one level.
    fixtures::writeFile(dir / "map.png", fixtures::qtFile(fixtures::patternImage(512, 512), "PNG"));
    shell(dir.path(), "sqlite-utils insert-files files.db files pics/a.png pics/sub/b.png");
    shell(dir.path(), "gdal_translate -q -of MBTiles -a_srs EPSG:3857 -a_ullr -20037508 20037508 "
                      "20037508 -20037508 map.png map.mbtiles && gdaladdo -q map.mbtiles 2");
    // The reference names end in a fixed ".png", while the tool is given {ext}: the trees agree
    // only if the tool finds each tile to be a PNG.
    shell(dir.path(), "mkdir -p ref && cd ref && sqlite3 ../map.mbtiles \"select writefile("
                      "zoom_level || '/' || tile_column || '/' || tile_row || '.png', tile_data) "
                      "from tiles\" >/dev/null");

    // The first case names a column alone, whose value is the whole path; the second builds the
    // path from three columns and the picture's type. `reference` is the folder under `dir` that
    // holds the files to compare with.
    struct Case {
        std::string database;
        std::vector<std::string> options;
        fs::path reference;
    } cases[] = {
        {"files.db", {"--table", "files", "--column", "content", "--name", "path"}, "pics"},
        {"map.mbtiles",
         {"--table", "tiles", "--name", "{zoom_level}/{tile_column}/{tile_row}.{ext}"},
         "ref"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / ("out-" + c.database);
        fs::create_directory(out);
        QStringList arguments = args({});
        for (const std::string& o : c.options)
            arguments << QString::fromStdString(o);
        arguments << QString::fromStdString((dir / c.database).string())
                  << QString::fromStdString(out.string());
        const auto run = runExport(arguments);
        EXPECT_EQ(run.exitCode, 0) << c.database << ": " << run.err.toStdString();
        // The stored path keeps its first folder too.
        const fs::path written = c.reference == "pics" ? out / "pics" : out;
        EXPECT_EQ(tree(written), tree(dir / c.reference)) << c.database;
        // The comparison above looks only below out/pics; the count over the whole folder shows
        // that nothing was written beside it.
        if (c.reference == "pics")
            EXPECT_EQ(tree(out).size(), 2u);
    }
}

// Names that are refused, each for its own record, with the reason; the others are written, and
// nothing lands outside the folder.
TEST(ExportNaming, RefusesNamesRecordByRecord) {
    fixtures::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_directory(dir / "elsewhere");
    // A way out of the folder that the name itself does not show: "link/x.png" has no ".." part,
    // yet following the link would write into `elsewhere`.
    fs::create_directory_symlink(dir / "elsewhere", out / "link");
    fixtures::writeFile(out / "plain", {1}); // a file there already
    const std::string longPart(300, 'x');
    // A row's place is its record number, counted from 1, and the order matters: record 1 takes
    // "ok.png" before record 10 asks for it and record 13 wants it as a folder, and record 11
    // makes "deep/er" before record 14 wants that name for a file.
    struct Row {
        std::optional<std::string> name;
        std::string message; // empty: written
    } rows[] = {
        {"ok.png", ""},
        {"../escape.png", "the file name \"../escape.png\" is refused: it leads out of the folder"},
        {"/abs.png", "the file name \"/abs.png\" is refused: it is an absolute path"},
        {"", "the file name \"\" is refused: the name is empty"},
        {std::nullopt, "no file name: column \"name\" is NULL"},
        {"a//b.png", "the file name \"a//b.png\" is refused: it has an empty or \".\" part"},
        {"a/./b.png", "the file name \"a/./b.png\" is refused: it has an empty or \".\" part"},
        {"dir/", "the file name \"dir/\" is refused: it has an empty or \".\" part"},
        {longPart,
         "the file name \"" + longPart + "\" is refused: a part is longer than 255 bytes"},
        {"ok.png", "the file name \"ok.png\" was given to record 1 already"},
        {"deep/er/c.png", ""},
        {"link/x.png", "cannot write into the folder \"" + (out / "link").string() +
                           "\": it is a symbolic link, which is not followed"},
        {"ok.png/x.png", "the folder \"ok.png\" of the file name \"ok.png/x.png\" is the file "
                         "of record 1"},
        {"deep/er", "the file name \"deep/er\" is a folder of an earlier record's file"},
        {"plain/x.png",
         "cannot write into the folder \"" + (out / "plain").string() + "\": Not a directory"},
    };
    std::string sql = "CREATE TABLE pics (id INTEGER PRIMARY KEY, name TEXT, data BLOB);";
    int id = 0;
    for (const Row& r : rows) {
        ++id;
        // The name goes between the quotes unescaped, which works as long as no name in the table
        // holds a single quote. The picture is `id` pixels wide, so it marks its record.
        sql += "INSERT INTO pics VALUES (" + std::to_string(id) + ", " +
               (r.name ? "'" + *r.name + "'" : std::string("NULL")) + ", " +
               fixtures::sqlBlob(png(id)) + ");";
    }
    const fs::path db = dir / "pics.db";
    fixtures::execSql(db, sql);

    const auto run =
        runExport(args({"--table", "pics", "--name", "name", db.string(), out.string()}));
    // Status 1 means that the run went through but some records failed; errors in the command
    // itself give 2, as in the next test.
    EXPECT_EQ(run.exitCode, 1);
    std::string expected;
    int number = 0;
    for (const Row& r : rows) {
        ++number;
        if (!r.message.empty())
            expected +=
                "blobview-export: record " + std::to_string(number) + ": " + r.message + "\n";
    }
    // Comparing the whole of standard error checks the record order too, and that the records
    // written say nothing.
    EXPECT_EQ(run.err.toStdString(), expected);
    // "ok.png" holds png(1) and not png(10), so the first record to ask for a name keeps it.
    // "plain" still has its one byte.
    EXPECT_EQ(tree(out), (std::map<std::string, Bytes>{
                             {"ok.png", png(1)}, {"deep/er/c.png", png(11)}, {"plain", {1}}}));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "escape.png"));
}

// {n} and {ext} in a pattern; a pattern that cannot be read or names no column ends the run
// before anything is written.
TEST(ExportNaming, PatternsAndTheirErrors) {
    fixtures::TempDir dir;
    const fs::path db = dir / "pictures.db";
    // The keys 7 and 9 differ from the record numbers 1 and 2, so {n} and {keyImage} cannot be
    // mixed up unnoticed: the first file must be "pic-1-7.png". The second record is a JPEG, to
    // show that {ext} follows each picture.
    fixtures::writeImageDatabase(
        db, {{7, 0, png(3)}, {9, 0, fixtures::jpegFile(fixtures::patternImage(4, 4))}});
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const auto run =
        runExport(args({"--name", "pic-{n}-{keyImage}.{ext}", db.string(), out.string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto files = tree(out);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("pic-1-7.png"));
    EXPECT_TRUE(files.count("pic-2-9.jpg"));

    struct Case {
        std::string pattern, message;
    } cases[] = {
        {"{nope}.png", "option --name: tblImageData has no column \"nope\""},
        {"{keyImage.png", "option --name: unmatched brace in \"{keyImage.png\""},
        {"keyImage}.png", "option --name: unmatched brace in \"keyImage}.png\""},
        {"{}.png", "option --name: empty braces in \"{}.png\""},
    };
    for (const Case& c : cases) {
        // The same folder serves each case: create_directory accepts one that is there, and the
        // check at the end of each round shows that it is still empty for the next.
        const fs::path empty = dir / "empty";
        fs::create_directory(empty);
        const auto bad = runExport(args({"--name", c.pattern, db.string(), empty.string()}));
        EXPECT_EQ(bad.exitCode, 2) << c.pattern;
        EXPECT_EQ(bad.err.toStdString(), "blobview-export: " + c.message + "\n");
        EXPECT_TRUE(fs::is_empty(empty)) << c.pattern;
    }
}
