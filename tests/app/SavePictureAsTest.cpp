/*
 * Drives the Ctrl+S save of the main window through its dialogs and checks the file that comes
 * out. Each test writes a small database, starts a viewer on it and calls saveThroughDialog, which
 * queues the user's answers before it triggers the shortcut, since the open dialog holds up the
 * caller. What the dialogs showed comes back as a Seen, and the result is read from disk. Form1 is
 * a global that the viewer sets and clears, so it may be used only while a viewer is alive.
 */
#include "app/SavePictureAs.h"

#include "StartedViewer.h"
#include "app/MainWindow.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "support/FixtureDatabase.h"
#include "view/DBImage.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

// The format has to be named because a buffer has no file name from which Qt could take it.
Bytes encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

// The upper 8 rows are fully transparent and the lower 8 opaque, so one pixel from each half shows
// whether the alpha survived a save.
QImage halfTransparent() {
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30, 255));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixelColor(x, y, QColor(30, 30, 200, 0));
    return image;
}

QImage solid() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
}

// Reads the file as the given format instead of leaving Qt to choose one from the contents.
QImage decoded(const std::filesystem::path& path, const char* format) {
    const Bytes bytes = fixtures::readFile(path);
    return QImage::fromData(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), format);
}

// What the user does in the save dialog: the file type, the name, and the answer to a
// question about replacing a file (if one is asked).
struct Answer {
    QString filter; // empty: cancel
    std::filesystem::path file;
    // Must be set whenever the file exists already, because the button looked up with it is
    // clicked at once.
    QMessageBox::StandardButton replace = QMessageBox::NoButton;
};

// Filled in before the dialog is answered, so a cancelled save reports the title, name and filters
// too.
struct Seen {
    QString title;
    QString offeredName;
    QStringList filters;
    bool askedToReplace = false;
};

// Presses Ctrl+S's action and answers its dialogs from the event loop.
Seen saveThroughDialog(const Answer& answer) {
    Seen seen;
    // Queued before the shortcut fires, because the dialog runs its own event loop and the emit at
    // the end returns only once it is closed. That is also why the locals can be captured by
    // reference.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda, not the test that called the helper.
        ASSERT_NE(dialog, nullptr);
        seen.title = dialog->windowTitle();
        seen.filters = dialog->nameFilters();
        // Taken before selectFile below puts the answer's name in place of the one offered, and
        // cut down to the part after the last slash.
        seen.offeredName = dialog->selectedFiles().value(0).section('/', -1);
        if (answer.filter.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectNameFilter(answer.filter);
        dialog->selectFile(QString::fromStdString(answer.file.string()));
        // Queued before accept, which does not return while a question about replacing is open.
        // Without such a question the cast gives null and nothing is clicked.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.askedToReplace = true;
                box->button(answer.replace)->click();
            }
        });
        // QFileDialog's accept is protected, so it is called by name. In the same thread this is a
        // direct call: any question has been answered by the time the visibility is tested.
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible()) // "No" to replacing: the dialog stays for another name
            dialog->reject();
    });
    QShortcut* save = nullptr;
    // Finding the shortcut by its key and emitting its signal makes the test independent of
    // keyboard focus, which a simulated key press would need.
    for (QShortcut* s : Form1->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QKeySequence::Save))
            save = s;
    EXPECT_NE(save, nullptr) << "no Ctrl+S in the main window";
    if (save)
        emit save->activated();
    return seen;
}

} // namespace

TEST(SavePictureAs, WritesTheStoredBytesOrThePixelsInTheChosenFormat) {
    // The offered name takes its extension from the stored format, so a JPEG about to be saved as
    // PNG is still offered as 1.jpeg. sameBytes holds wherever the chosen format is the stored
    // one, even if it was picked by name and not as "Original".
    struct Case {
        const char* name;
        Bytes stored;
        QString filter;
        const char* file;
        const char* offered;
        bool sameBytes;
        const char* readAs;
    };
    const QImage alpha = halfTransparent();
    const Case cases[] = {
        {"jpeg as stored", encoded(solid(), "JPG"), "Original (*.jpeg)", "a.jpeg", "1.jpeg", true,
         "JPG"},
        {"png as stored", encoded(alpha, "PNG"), "Original (*.png)", "b.png", "1.png", true, "PNG"},
        {"png chosen for a png", encoded(alpha, "PNG"), "PNG (*.png)", "c.png", "1.png", true,
         "PNG"},
        {"jpeg chosen for a jpeg", encoded(solid(), "JPG"), "JPEG (*.jpg *.jpeg)", "d.jpg",
         "1.jpeg", true, "JPG"},
        {"jpeg as png", encoded(solid(), "JPG"), "PNG (*.png)", "e.png", "1.jpeg", false, "PNG"},
        {"png as jpeg", encoded(alpha, "PNG"), "JPEG (*.jpg *.jpeg)", "f.jpg", "1.png", false,
         "JPG"},
        {"bmp as png", encoded(alpha, "BMP"), "PNG (*.png)", "g.png", "1.bmp", false, "PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case means the target never exists yet, so no question about
        // replacing comes up and the answer can leave it out.
        fixtures::TempDir dir;
        fixtures::writeImageDatabase(dir / "pics.db", {{1, 0, c.stored}});
        appfixtures::StartedViewer viewer(dir / "pics.db");
        const Seen seen = saveThroughDialog({c.filter, dir / c.file});
        EXPECT_EQ(seen.title, "Save picture as...");
        EXPECT_EQ(seen.offeredName, c.offered);
        ASSERT_TRUE(std::filesystem::exists(dir / c.file));
        const Bytes written = fixtures::readFile(dir / c.file);
        if (c.sameBytes)
            EXPECT_EQ(written, c.stored);
        else
            EXPECT_NE(written, c.stored);
        // Different bytes alone would not prove a proper conversion, so the file is decoded as the
        // chosen format. Only the size is compared, as JPEG does not keep pixels exactly.
        const QImage back = decoded(dir / c.file, c.readAs);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.size(), Form1->DBImage1->picture()->size());
    }
}

// The picture is stored as TIFF, so the PNG has to be encoded from the pixels. Row 3 lies in the
// transparent half and row 12 in the opaque one, whose colour must match exactly because PNG is
// lossless.
TEST(SavePictureAs, PngKeepsTheAlpha) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "pics.db", {{1, 0, encoded(halfTransparent(), "TIFF")}});
    appfixtures::StartedViewer viewer(dir / "pics.db");
    saveThroughDialog({"PNG (*.png)", dir / "out.png"});
    const QImage back = decoded(dir / "out.png", "PNG");
    ASSERT_EQ(back.size(), QSize(24, 16));
    EXPECT_EQ(back.pixelColor(3, 3).alpha(), 0);
    EXPECT_EQ(back.pixelColor(3, 12), QColor(200, 30, 30, 255));
}

TEST(SavePictureAs, AsksBeforeReplacingAndNeverWritesThroughALinkOrOverTheDatabase) {
    fixtures::TempDir dir;
    const Bytes stored = encoded(solid(), "PNG");
    fixtures::writeImageDatabase(dir / "pics.db", {{1, 0, stored}});
    const Bytes database = fixtures::readFile(dir / "pics.db");
    const Bytes old = {'o', 'l', 'd'};
    const auto writeOld = [&](const std::filesystem::path& p) {
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    };
    appfixtures::StartedViewer viewer(dir / "pics.db");

    writeOld(dir / "kept.png");
    // After "No" the save dialog is still open and the helper cancels it, so the old bytes must
    // remain.
    Seen seen = saveThroughDialog({"Original (*.png)", dir / "kept.png", QMessageBox::No});
    EXPECT_TRUE(seen.askedToReplace);
    EXPECT_EQ(fixtures::readFile(dir / "kept.png"), old);

    seen = saveThroughDialog({"Original (*.png)", dir / "kept.png", QMessageBox::Yes});
    EXPECT_TRUE(seen.askedToReplace);
    EXPECT_EQ(fixtures::readFile(dir / "kept.png"), stored);

    // Errors go to the one error dialog; here they are caught instead.
    std::vector<std::string> errors;
    // The handler refers to the local list, so it is reset right after the two saves that are
    // expected to fail.
    setErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception& error) {
            errors.push_back(error.kind());
        }
    });
    writeOld(dir / "target.png");
    std::filesystem::create_symlink(dir / "target.png", dir / "link.png");
    // Both targets exist, so a "Yes" is supplied, and even that must not let the save through: the
    // first is a link, the second the database being viewed.
    saveThroughDialog({"Original (*.png)", dir / "link.png", QMessageBox::Yes});
    saveThroughDialog({"Original (*.png)", dir / "pics.db", QMessageBox::Yes});
    setErrorHandler({});
    EXPECT_EQ(errors, (std::vector<std::string>{"EFCreateError", "EFCreateError"}));
    EXPECT_EQ(fixtures::readFile(dir / "target.png"), old);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    EXPECT_EQ(fixtures::readFile(dir / "pics.db"), database);

    seen = saveThroughDialog({});
    EXPECT_EQ(seen.filters,
              (QStringList{"Original (*.png)", "PNG (*.png)", "JPEG (*.jpg *.jpeg)"}));
    // The four entries are pics.db, kept.png, target.png and link.png. Another count would mean
    // that a failed or cancelled save left a file behind or removed one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}
