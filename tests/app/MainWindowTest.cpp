/*
 * The main window is built through createForm against small databases in temporary folders.
 * Startup is given the database's path, and createForm then fills the global Form1 or throws. The
 * first test checks the finished window and its first picture, the second that a failed start
 * leaves no window or component behind, and the third a form class that has no definition.
 * Database files are compared byte for byte before and after, because viewing must not change
 * them.
 */
#include "app/MainWindow.h"

#include "StartedViewer.h"
#include "app/Application.h"
#include "app/Classes.h"
#include "core/Errors.h"
#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "support/FixtureDatabase.h"
#include "view/DBImage.h"
#include "view/DBNavigator.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

// Encodes a plain image in memory. Its size is what matters to the caller: 30 by 20 against 10 by
// 10 shows which record is on display.
Bytes jpegOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return Bytes(data.begin(), data.end());
}

using appfixtures::Startup;

// Qt's list of top-level widgets includes hidden ones, so a non-empty list alone would prove
// nothing.
bool anyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return true;
    return false;
}

} // namespace

TEST(MainWindow, IsBuiltFromItsDefinitionAndShowsTheFirstPicture) {
    fixtures::TempDir dir;
    auto db = dir / "images.db";
    fixtures::writeImageDatabase(db, {{1, 7, jpegOf(30, 20)}, {2, 7, jpegOf(10, 10)}});
    const Bytes before = fixtures::readFile(db);
    {
        // The inner scope destroys the application and its window before the file is read again,
        // so writes made while closing would be noticed too.
        Startup s(db);
        s.app.createForm(Form1);
        ASSERT_NE(Form1, nullptr);
        EXPECT_EQ(s.app.mainForm(), Form1);
        EXPECT_FALSE(Form1->isVisible()); // until the event loop runs

        EXPECT_EQ(Form1->windowTitle(), "Form1");
        // Offscreen windows have no frame; the frame's corner under a window manager is
        // checked by tests/e2e/test_browse.sh.
        EXPECT_EQ(Form1->pos(), QPoint(437, 183));
        EXPECT_EQ(Form1->size(), QSize(666, 552));

        std::vector<std::string> names;
        for (TComponent* c : Form1->components())
            names.push_back(c->name());
        // Comparing vectors checks the order of the components as well as their names.
        EXPECT_EQ(names, (std::vector<std::string>{"DBImage1", "DBNavigator1", "DataSource1",
                                                   "SQLite3Connection1", "SQLQImageTable",
                                                   "SQLTransaction1"}));
        ASSERT_TRUE(Form1->DBImage1 && Form1->DBNavigator1 && Form1->DataSource1 &&
                    Form1->SQLite3Connection1 && Form1->SQLQImageTable && Form1->SQLTransaction1);
        EXPECT_EQ(Form1->DBImage1->geometry(), QRect(8, 56, 639, 480));
        EXPECT_EQ(Form1->DBNavigator1->geometry(), QRect(8, 8, 505, 41));
        EXPECT_EQ(Form1->DBImage1->parentWidget(), Form1);
        EXPECT_EQ(Form1->DataSource1->dataSet(), Form1->SQLQImageTable);

        EXPECT_TRUE(Form1->SQLQImageTable->active());
        EXPECT_EQ(Form1->SQLQImageTable->recNo(), 1);
        ASSERT_NE(Form1->DBImage1->picture(), nullptr);
        EXPECT_EQ(Form1->DBImage1->picture()->size(), QSize(30, 20));

        // Neither control follows the window's size.
        Form1->resize(900, 700);
        EXPECT_EQ(Form1->DBImage1->geometry(), QRect(8, 56, 639, 480));
        EXPECT_EQ(Form1->DBNavigator1->geometry(), QRect(8, 8, 505, 41));
    }
    // A changed byte means something was written. The "-journal" file is what SQLite keeps beside
    // a database during a write transaction, so one left over would also betray a write.
    EXPECT_EQ(fixtures::readFile(db), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "images.db-journal"));
}

TEST(MainWindow, StartUpFailuresDestroyTheHalfBuiltWindow) {
    // Each row's make prepares the folder and returns the path to open. The message is compared as
    // a prefix, so the empty one in the last row matches anything and only the exception's kind
    // counts there.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const fixtures::TempDir&)> make;
        std::string kind;
        std::string message; // the message starts with this
    } cases[] = {
        {"missing folder", [](auto& d) { return d / "no" / "such" / "x.db"; }, "EDatabaseError",
         "SQLite3Connection1 : unable to open database file"},
        {"missing table", [](auto& d) { return d / "new.db"; }, "EDatabaseError",
         "no such table: tblImageData"},
        {"not a database",
         [](auto& d) {
             fixtures::writeFile(d / "text.db", Bytes(2048, 'x'));
             return d / "text.db";
         },
         "EDatabaseError", "file is not a database"},
        {"no ImageData column",
         [](auto& d) {
             fixtures::execSql(d / "cols.db", "CREATE TABLE tblImageData (keyImage INTEGER, "
                                              "ImageType INTEGER, Picture BLOB)");
             return d / "cols.db";
         },
         "EDatabaseError", "SQLQImageTable : Field not found : \"ImageData\""},
        {"first picture named by a header but broken",
         [](auto& d) {
             Bytes field = {3, 0, 0, 0, 'p', 'n', 'g', 0xFF, 0xD8, 0xFF, 0xE0};
             fixtures::writeImageDatabase(d / "bad.db", {{1, 1, field}});
             return d / "bad.db";
         },
         "EInvalidGraphic", ""},
    };
    for (const Case& c : cases) {
        fixtures::TempDir dir;
        auto db = c.make(dir);
        // Noted before start-up, because the first two rows name files that do not exist yet and
        // so have no earlier content to compare.
        const bool existed = std::filesystem::exists(db);
        const Bytes before = existed ? fixtures::readFile(db) : Bytes{};
        Startup s(db);
        try {
            s.app.createForm(Form1);
            ADD_FAILURE() << c.name << ": start-up succeeded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            // With position 0, rfind can match only at the very start, which makes this a test for
            // a prefix.
            EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << c.name << " gave: " << e.message();
        }
        // createForm receives the global itself, so after a throw it must be null; a pointer left
        // in it would refer to a destroyed window.
        EXPECT_EQ(Form1, nullptr) << c.name;
        EXPECT_EQ(s.app.mainForm(), nullptr) << c.name;
        EXPECT_TRUE(s.app.components().empty()) << c.name;
        EXPECT_FALSE(anyWindowVisible()) << c.name;
        if (existed) {
            EXPECT_EQ(fixtures::readFile(db), before) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal")) << c.name;
    }
}

TEST(MainWindow, AMissingDefinitionIsAnError) {
    // A window class without a definition of its own.
    class TForm2 : public TForm {
    public:
        using TForm::TForm;
        // Supplies just a class name, and the lookup for "TForm2" finds no form resource under it.
        static TClassInfo classInfo() {
            TClassInfo info;
            info.className = "TForm2";
            return info;
        }
    };
    int argc = 1;
    char program[] = "blobview";
    char* argv[] = {program, nullptr};
    TApplication app(argc, argv);
    // This flag is global and decides whether a missing definition is an error. It is cleared
    // again below so that tests run later in the same process do not inherit it.
    RequireDerivedFormResource = true;
    TForm2* form = nullptr;
    try {
        app.createForm(form);
        ADD_FAILURE() << "no error";
    } catch (const EResNotFound& e) {
        // The whole text is compared, including the class name filled into it.
        EXPECT_EQ(e.message(), "Form resource TForm2 not found. For resourceless forms CreateNew "
                               "constructor must be used. See the global variable "
                               "RequireDerivedFormResource.");
    }
    RequireDerivedFormResource = false;
    EXPECT_EQ(form, nullptr);
}
