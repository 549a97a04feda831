// The title that names the database and the record: off by default (the defined "Form1"),
// turned on from the view's menu, following every move, and remembered in the settings file.

#include "StartedViewer.h"
#include "app/MainWindow.h"
#include "app/UserSettings.h"
#include "store/SQLQuery.h"
#include "support/FixtureDatabase.h"
#include "view/DBImage.h"

#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

Bytes png() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// Chooses the title item of the view's menu as the user would; false when it is missing.
bool chooseTitleItem() {
    QMenu menu;
    if (!Form1->DBImage1->onMenu())
        return false;
    Form1->DBImage1->onMenu()(menu);
    for (QAction* action : menu.actions())
        if (action->text() == "Show the database and record in the title") {
            action->trigger();
            return true;
        }
    return false;
}

} // namespace

TEST(RecordTitle, NamesTheDatabaseTableColumnAndRecordWhenChosenAndIsKept) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "pics.db", {{1, 0, png()}, {2, 0, png()}, {3, 0, png()}});
    const QString conf = QString::fromStdString((dir / "blobview.conf").string());
    {
        TUserSettings settings = TUserSettings::open(conf);
        appfixtures::StartedViewer viewer(dir / "pics.db");
        settings.keepTitleChoice(*Form1);
        EXPECT_EQ(Form1->windowTitle(), "Form1"); // the default, unchanged
        Form1->SQLQImageTable->next();
        EXPECT_EQ(Form1->windowTitle(), "Form1");

        ASSERT_TRUE(chooseTitleItem());
        EXPECT_EQ(Form1->windowTitle(), "pics.db - tblImageData.ImageData - 2 of 3");
        Form1->SQLQImageTable->next();
        EXPECT_EQ(Form1->windowTitle(), "pics.db - tblImageData.ImageData - 3 of 3");
        Form1->SQLQImageTable->first();
        EXPECT_EQ(Form1->windowTitle(), "pics.db - tblImageData.ImageData - 1 of 3");
    }
    {
        // The next run starts with the title chosen; turning it off gives "Form1" back.
        TUserSettings settings = TUserSettings::open(conf);
        EXPECT_TRUE(settings.recordInTitle());
        appfixtures::StartedViewer viewer(dir / "pics.db");
        settings.keepTitleChoice(*Form1);
        EXPECT_EQ(Form1->windowTitle(), "pics.db - tblImageData.ImageData - 1 of 3");
        ASSERT_TRUE(chooseTitleItem());
        EXPECT_EQ(Form1->windowTitle(), "Form1");
    }
    EXPECT_FALSE(TUserSettings::open(conf).recordInTitle());
    // Without settings (--no-settings) and with a damaged file: off.
    fixtures::writeFile(dir / "bad.conf", Bytes{'[', 0xff, '=', '\n'});
    EXPECT_FALSE(
        TUserSettings::open(QString::fromStdString((dir / "bad.conf").string())).recordInTitle());
    EXPECT_FALSE(TUserSettings::none().recordInTitle());
}
