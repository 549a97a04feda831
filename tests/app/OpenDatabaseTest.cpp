// Another database opened in the window: the one open closes unwritten first, the new one is
// shown on the pictures the survey finds when the table asked for is missing, and an error
// leaves the window empty. The recent databases kept in the settings file, damaged or not.

#include "app/OpenDatabase.h"

#include "StartedViewer.h"
#include "app/PictureSource.h"
#include "app/UserSettings.h"
#include "core/Errors.h"
#include "store/SQLQuery.h"
#include "store/SQLite3Connection.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"
#include "view/DBImage.h"
#include "view/PictureInfo.h"

#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

Bytes png(int w, int h) {
    return fixtures::qtFile(fixtures::patternImage(w, h), "PNG");
}

// Gives each find of the survey as "table.column", in the order the survey returns them, so
// comparing the lists checks the order too.
std::vector<std::string> sourceColumns(const std::filesystem::path& db,
                                       std::optional<std::string> table = {}) {
    std::vector<std::string> names;
    for (const TColumnSurvey& c : picturesElsewhere({db.string(), std::move(table), {}}))
        names.push_back(c.table + "." + c.column.name);
    return names;
}

} // namespace

TEST(OpenDatabase, PicturesElsewhereOnlyWhenTheTableAskedForIsMissing) {
    fixtures::TempDir dir;
    const std::string picture = fixtures::sqlBlob(png(8, 6));
    // An empty table asks for the default one, tblImageData. An empty expected list covers two
    // outcomes: the table asked for exists, so no search is wanted, or the search found nothing
    // usable.
    struct Case {
        const char* label;
        std::string sql;
        std::optional<std::string> table;
        // Table b is made before a and is listed first, so the order is not alphabetical. Pictures
        // in a TEXT column count, those in an INTEGER column do not.
        std::vector<std::string> expected;
    } cases[] = {
        {"the table is there", std::string(fixtures::kImageTableSql) + ";", {}, {}},
        {"one column",
         "CREATE TABLE p (id INTEGER PRIMARY KEY, img BLOB); INSERT INTO p VALUES (1, " + picture +
             ");",
         {},
         {"p.img"}},
        {"several, in order",
         "CREATE TABLE b (x BLOB); INSERT INTO b VALUES (" + picture +
             "); CREATE TABLE a (y BLOB, z TEXT); INSERT INTO a VALUES (" + picture + ", " +
             picture + ");",
         {},
         {"b.x", "a.y", "a.z"}},
        {"the asked table is missing",
         "CREATE TABLE p (img BLOB); INSERT INTO p VALUES (" + picture + ");",
         "nosuch",
         {"p.img"}},
        {"the asked table is there",
         "CREATE TABLE p (img BLOB); INSERT INTO p VALUES (" + picture + ");",
         "p",
         {}},
        {"no pictures", "CREATE TABLE p (img BLOB); INSERT INTO p VALUES (X'00112233');", {}, {}},
        {"pictures in an INTEGER column only",
         "CREATE TABLE p (n INTEGER); INSERT INTO p VALUES (" + picture + ");",
         {},
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Files are numbered by the position of the case, and case1.db, the one with the single
        // column p.img, is used again after the loop. A case inserted before it would break that
        // check.
        const auto db = dir / ("case" + std::to_string(n++) + ".db");
        fixtures::execSql(db, c.sql);
        EXPECT_EQ(sourceColumns(db, c.table), c.expected) << c.label;
    }
    fixtures::writeFile(dir / "noise.db", Bytes(4096, 'x'));
    EXPECT_TRUE(sourceColumns(dir / "noise.db").empty()) << "an unreadable file: its own error";
    EXPECT_TRUE(sourceColumns(dir / "missing.db").empty());
    // SQLite creates a missing file when it opens one in its default mode, so merely asking about
    // a path must not leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));

    // One column: the source points at it without a chooser.
    TPictureSource one{(dir / "case1.db").string(), {}, {}};
    // The find is written into the source passed in: table and column go in empty and come back as
    // p and img.
    ASSERT_TRUE(locatePictures(one, nullptr));
    EXPECT_EQ(one.table, "p");
    EXPECT_EQ(one.column, "img");
}

TEST(OpenDatabase, TheOpenDatabaseClosesUnwrittenAndTheOtherOpens) {
    fixtures::TempDir dir;
    const auto first = dir / "first.db", other = dir / "other.db";
    // The pictures differ in width, 30 and 10 here and 40 in the other database, so the width
    // alone tells which one the window shows.
    fixtures::writeImageDatabase(first, {{1, 0, png(30, 20)}, {2, 0, png(10, 10)}});
    fixtures::execSql(other, "CREATE TABLE photos (id INTEGER PRIMARY KEY, photo BLOB, note TEXT)");
    fixtures::execSql(other,
                      "INSERT INTO photos VALUES (5, " + fixtures::sqlBlob(png(40, 30)) + ", 'x')");
    // Both files are compared with these copies at the very end, after all the opening, editing
    // and failing, so a write at any point in between shows up.
    const Bytes firstBytes = fixtures::readFile(first), otherBytes = fixtures::readFile(other);

    appfixtures::StartedViewer viewer(first);
    TSQLQuery& query = *Form1->SQLQImageTable;
    // Leaving the first record makes the later check for record 1 meaningful: reopening has to
    // start from the top again, not keep the old position.
    query.next();
    query.edit(); // a posted edit is held in memory only, and goes with the closing
    query.setValue(query.fieldByName("ImageType"), std::int32_t(9));
    query.post();

    // The reference to the query is used again after every open, so the test relies on the window
    // keeping the same dataset object while the database behind it changes.
    openInWindow(*Form1, {other.string(), "photos", {}});
    ASSERT_TRUE(query.active());
    // Stops the test here if there is no picture, because the next line dereferences it.
    ASSERT_NE(Form1->DBImage1->picture(), nullptr);
    EXPECT_EQ(Form1->DBImage1->picture()->width(), 40);
    EXPECT_EQ(Form1->DBImage1->dataField(), "photo"); // the column the table's layout suggests
    EXPECT_TRUE(
        pictureInformation(*Form1->DBImage1).split('\n').contains("Pictures: photos.photo"));
    EXPECT_EQ(Form1->SQLite3Connection1->databasePath(), other.string());

    // Back to the first: the definition's table and column, the edit gone.
    openInWindow(*Form1, {first.string(), {}, {}});
    EXPECT_EQ(query.value(query.fieldByName("ImageType")), TFieldValue(std::int32_t(0)));
    EXPECT_EQ(query.recNo(), 1);
    EXPECT_EQ(Form1->DBImage1->dataField(), "ImageData");
    EXPECT_EQ(Form1->DBImage1->picture()->width(), 30);

    // Errors leave the window empty: no database open, no picture; the next open works.
    fixtures::writeFile(dir / "noise.db", Bytes(4096, 'x'));
    // The link points to a file that does not exist. An open that creates missing files would make
    // target.db through it, which is checked after the loop.
    std::filesystem::create_symlink(dir / "target.db", dir / "dangling.db");
    // The message is only a part of the error text to look for. The last two sources name a
    // database that does open, so they fail at the table or the field, when there is already a
    // connection to close again.
    struct Failure {
        TPictureSource source;
        std::string message;
    } failures[] = {
        {{(dir / "missing.db").string(), {}, {}}, "no such file"},
        {{(dir / "dangling.db").string(), {}, {}}, "no such file"},
        {{(dir / "noise.db").string(), {}, {}}, "file is not a database"},
        {{other.string(), {}, {}}, "no such table: tblImageData"},
        {{other.string(), "photos", "nosuch"}, "Field not found"},
    };
    // Only the first failure starts with a database open in the window; each later one starts from
    // the empty window the failure before it left.
    for (const Failure& f : failures) {
        try {
            openInWindow(*Form1, f.source);
            // Reached only when the open did not throw. An exception of another type is not caught
            // below and fails the test by itself.
            ADD_FAILURE() << f.message << ": no error";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(e.message().find(f.message), std::string::npos) << e.message();
        }
        EXPECT_FALSE(Form1->SQLite3Connection1->connected()) << f.message;
        EXPECT_FALSE(query.active()) << f.message;
        EXPECT_EQ(Form1->DBImage1->picture(), nullptr) << f.message;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "target.db")) << "made through the link";
    // After five failures in a row the same window must still be able to open a good database.
    openInWindow(*Form1, {first.string(), {}, {}});
    EXPECT_EQ(Form1->DBImage1->picture()->width(), 30);

    EXPECT_EQ(fixtures::readFile(first), firstBytes);
    EXPECT_EQ(fixtures::readFile(other), otherBytes);
    // SQLite keeps its rollback journal under this name beside the database, so a file left here
    // would be the trace of a write transaction.
    EXPECT_FALSE(std::filesystem::exists(dir / "first.db-journal"));
}

TEST(OpenDatabase, RecentDatabasesNewestFirstTenAtMostAndDamagedListsCleaned) {
    fixtures::TempDir dir;
    const QString file = QString::fromStdString((dir / "blobview.conf").string());
    {
        // The inner block ends the life of this object before the file is opened again, so the
        // list checked below comes from the file and not from memory.
        TUserSettings settings = TUserSettings::open(file);
        for (int i = 1; i <= 12; ++i)
            settings.addRecentDatabase(QString("/data/%1.db").arg(i));
        settings.addRecentDatabase("/data/5.db"); // again: moves to the top, not twice
    }
    // Of the twelve paths added, 1 and 2 fall off the end. Adding 5 again takes it from between 6
    // and 4 to the top, which leaves exactly ten.
    QStringList expected{"/data/5.db", "/data/12.db", "/data/11.db", "/data/10.db", "/data/9.db",
                         "/data/8.db", "/data/7.db",  "/data/6.db",  "/data/4.db",  "/data/3.db"};
    EXPECT_EQ(TUserSettings::open(file).recentDatabases(), expected);
    EXPECT_TRUE(TUserSettings::none().recentDatabases().isEmpty());

    // A bad entry is dropped alone and the good ones keep their order. The path /a/../c.db is
    // reduced to /c.db before duplicates are looked for, so the plain /c.db after it is not listed
    // twice.
    struct Case {
        const char* label;
        // A std::string rather than a C string, because one text begins with a zero byte that
        // would otherwise end it.
        std::string text;
        QStringList expected;
    } cases[] = {
        {"not text", std::string("\x00\xff[window]\nrecentDatabases=\x01\x02", 27), {}},
        {"one word", "[window]\nrecentDatabases=/a.db\n", {"/a.db"}},
        {"relative, empty, control characters, twice",
         "[window]\nrecentDatabases=b.db, , \"/x\\x1b[31m\", /a/../c.db, /c.db, /d.db\n",
         {"/c.db", "/d.db"}},
        {"a bidi override", "[window]\nrecentDatabases=\"/a\\x202e.db\", /b.db\n", {"/b.db"}},
        {"a number", "[window]\nrecentDatabases=12\n", {}},
        {"a section, not a list", "[window]\nrecentDatabases\\x=/a.db\n", {}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so nothing of the case before, or of the list saved
        // above, can reach the next reading.
        fixtures::writeFile(dir / "blobview.conf", Bytes(c.text.begin(), c.text.end()));
        EXPECT_EQ(TUserSettings::open(file).recentDatabases(), c.expected) << c.label;
    }
}
