/*
 * Ties the components of the main window to its keys, menu items, drags, title and saving. The
 * published fields are filled by name first; loaded then hands out the picture budget, creates the
 * sheet mode and installs the shortcuts. The file dialog, the recent list and a drop all end in
 * openDatabaseFile, and their actions run inside guarded. Each way of saving passes
 * databaseIdentity along, so that the open database can be kept from being replaced. The title is
 * rebuilt from titleLink_ whenever the data source reports an event.
 */
#include "app/MainWindow.h"

#include "app/OpenDatabase.h"
#include "app/SavePictureAs.h"
#include "app/SaveSheetPictures.h"
#include "core/ErrorGuard.h"
#include "core/Text.h"
#include "files/PictureExport.h"
#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "view/ContactSheet.h"
#include "view/DBImage.h"
#include "view/DBNavigator.h"
#include "view/HeldInput.h"
#include "view/RecordKeys.h"
#include "view/SheetMode.h"
#include "view/ViewKeys.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace blobview {

// Only the form settings are described here; component fields and the handler are looked up by
// name in setPublishedField and findPublishedHandler.
TClassInfo TForm1::classInfo() {
    TClassInfo info;
    info.className = "TForm1";
    addFormSettings(info);
    return info;
}

namespace {
// A component of another class leaves the field null and gives false, the same answer as an
// unknown name.
template <class T> bool assign(T*& field, TComponent* component) {
    field = dynamic_cast<T*>(component);
    return field != nullptr;
}
} // namespace

// A new published field needs its own branch here, or it stays null and the name is answered with
// false.
bool TForm1::setPublishedField(const std::string& name, TComponent* component) {
    if (sameText(name, "DBImage1"))
        return assign(DBImage1, component);
    if (sameText(name, "DBNavigator1"))
        return assign(DBNavigator1, component);
    if (sameText(name, "DataSource1"))
        return assign(DataSource1, component);
    if (sameText(name, "SQLite3Connection1"))
        return assign(SQLite3Connection1, component);
    if (sameText(name, "SQLQImageTable"))
        return assign(SQLQImageTable, component);
    if (sameText(name, "SQLTransaction1"))
        return assign(SQLTransaction1, component);
    return false;
}

TForm1::~TForm1() = default;

// A definition may lack any of these components, so each block tests the field it uses. A window
// without DBImage1 has no sheet mode, save key or picture menu, yet still gets Ctrl+O and drops.
void TForm1::loaded() {
    TForm::loaded();
    if (DataSource1 && DataSource1->dataSet())
        DataSource1->dataSet()->usePictureBudget(pictureBudget_);
    if (DBImage1)
        DBImage1->usePictureBudget(pictureBudget_); // and so the contact sheet of it
    if (DBNavigator1)
        addRecordKeys(*this, *DBNavigator1);
    if (DBImage1) {
        addViewKeys(*this, *DBImage1);
        // Created only together with DBImage1, which is why showContactSheet and contactSheet test
        // for null while the G key below, set up in the same block, need not.
        sheetMode_ = std::make_unique<TSheetMode>(*DBImage1);
        sheetMode_->setOnSaveSelected([this](TContactSheet& sheet, const std::set<int>& records) {
            saveSheetCells(sheet, records);
        });
        // Ctrl+S saves the picture shown, or the cells selected in the contact sheet.
        auto* save = new QShortcut(QKeySequence::Save, this);
        QObject::connect(save, &QShortcut::activated, this, [this] {
            guarded([this] {
                if (TContactSheet* sheet = contactSheet())
                    saveSheetCells(*sheet, sheet->selection());
                else
                    savePictureAs();
            });
        });
        auto* sheet = new QShortcut(QKeySequence(Qt::Key_G), this);
        QObject::connect(sheet, &QShortcut::activated, this,
                         [this] { guarded([this] { sheetMode_->toggle(); }); });
        // Enabled and checked states are read when the handler runs, so they match the picture and
        // title of that moment. The connections take the menu as context and end with it.
        DBImage1->setOnMenu([this](QMenu& menu) {
            addDatabaseItems(menu);
            QAction* sheet = menu.addAction("Show as contact sheet");
            sheet->setShortcut(QKeySequence(Qt::Key_G));
            QObject::connect(sheet, &QAction::triggered, &menu,
                             [this] { guarded([this] { showContactSheet(); }); });
            // The shortcut is shown beside the item; the window's key does it.
            QAction* save = menu.addAction("Save picture as...");
            save->setShortcut(QKeySequence::Save);
            save->setEnabled(DBImage1->picture() != nullptr);
            QObject::connect(save, &QAction::triggered, &menu,
                             [this] { guarded([this] { savePictureAs(); }); });
            QAction* title = menu.addAction("Show the database and record in the title");
            title->setCheckable(true);
            title->setChecked(recordInTitle_);
            QObject::connect(title, &QAction::triggered, &menu, [this](bool on) {
                guarded([&] {
                    // The choice is in force before the handler is told, so the handler can read
                    // recordInTitle. Calls of setRecordInTitle from elsewhere do not reach
                    // onTitleChoice_.
                    setRecordInTitle(on);
                    if (onTitleChoice_)
                        onTitleChoice_();
                });
            });
        });
    }
    auto* open = new QShortcut(QKeySequence::Open, this);
    QObject::connect(open, &QShortcut::activated, this,
                     [this] { guarded([this] { chooseDatabase(); }); });
    setAcceptDrops(true);
    // Kept before the link is attached: an updateTitle call with definedTitle_ still empty would
    // blank the window title, and the blank would then be kept as the defined one.
    definedTitle_ = windowTitle();
    titleLink_.setDataSource(DataSource1);
}

void TForm1::addDatabaseItems(QMenu& menu) {
    QAction* open = menu.addAction("&Open database...");
    open->setShortcut(QKeySequence::Open); // shown beside the item; the window's key does it
    QObject::connect(open, &QAction::triggered, &menu,
                     [this] { guarded([this] { chooseDatabase(); }); });
    QMenu* recent = menu.addMenu("&Recent databases");
    // Without a provider the list is empty and the submenu is shown disabled.
    const QStringList paths = recentDatabases_ ? recentDatabases_() : QStringList();
    recent->setEnabled(!paths.isEmpty());
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        // Numbered 1, 2, ... 9, 10 (the digit its key); "&" in a file name is no key.
        const QString number = QString::number(i + 1);
        // Item 1 starts with "&1" and item 10 with "1&0", so the last digit is the key; a path
        // ending in a&b.db is written a&&b.db and shows a single ampersand.
        QAction* item = recent->addAction(number.left(number.size() - 1) + "&" + number.right(1) +
                                          " " + QString(path).replace('&', "&&"));
        QObject::connect(item, &QAction::triggered, &menu,
                         [this, path] { guarded([&] { openDatabaseFile(path); }); });
    }
    menu.addSeparator();
}

// Starts in the folder of the current database when there is a connection component. A cancelled
// dialog returns an empty path, and nothing changes.
void TForm1::chooseDatabase() {
    QString folder;
    if (SQLite3Connection1)
        folder = QFileInfo(QString::fromStdString(SQLite3Connection1->databasePath())).path();
    const QString path = QFileDialog::getOpenFileName(
        this, "Open database", folder,
        "Databases (*.db *.sqlite *.sqlite3 *.db3 *.mjf *.mbtiles *.gpkg);;All files (*)");
    if (!path.isEmpty())
        openDatabaseFile(path);
}

// The order matters: the pictures are located before the window is touched, so giving up there
// keeps the current database. onDatabaseOpened_ comes last, so a file whose opening throws is not
// reported as opened.
void TForm1::openDatabaseFile(const QString& path) {
    TPictureSource source{path.toStdString(), std::nullopt, std::nullopt};
    if (!locatePictures(source, this))
        return;
    openInWindow(*this, source);
    if (onDatabaseOpened_)
        onDatabaseOpened_(path);
}

namespace {
/// The one local file a drag carries; none for anything else.
std::optional<QString> droppedFile(const QMimeData* data) {
    // Several files at once, remote addresses and plain text are all refused. Whether the file is
    // a database is not checked here.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
        return std::nullopt;
    return data->urls()[0].toLocalFile();
}

/// Takes a drag of one file as a copy: the file is read where it is, and its source (a file
/// manager) must never delete it as after a move.
std::optional<QString> takeAsCopy(QDropEvent* event) {
    std::optional<QString> file = droppedFile(event->mimeData());
    // A source that offers no copy, only a move for instance, is refused and the event is not
    // accepted.
    if (!file || !(event->possibleActions() & Qt::CopyAction))
        return std::nullopt;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return file;
}
} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // A refused drag stores an empty value, which also clears the file of an earlier drag.
    draggedFile_ = takeAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    // & binds tighter than &&, so this asks for a remembered file and for the copy action. The
    // data is not read again on each move.
    if (draggedFile_ && event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void TForm1::dragLeaveEvent(QDragLeaveEvent*) {
    draggedFile_.reset();
}

void TForm1::dropEvent(QDropEvent* event) {
    // The file as the drag offered it on entering: the drop's own data is fetched from the
    // source once more, which a source busy ending its drag may not answer.
    const std::optional<QString> file = std::exchange(draggedFile_, std::nullopt);
    // draggedFile_ is already empty at this point, so a refused drop leaves no file behind.
    if (!file || !(event->possibleActions() & Qt::CopyAction))
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Opened once the drop is over, so the drag's source is not kept waiting by the dialogs,
    // and once a picture being decoded for a record operation is shown (the drop arrives
    // meanwhile), never within that operation.
    THeldInput::instance().later(
        this, [this, path = *file] { guarded([&] { openDatabaseFile(path); }); });
}

void TForm1::showContactSheet() {
    if (sheetMode_)
        sheetMode_->enter();
}

TContactSheet* TForm1::contactSheet() const {
    return sheetMode_ ? sheetMode_->sheet() : nullptr;
}

// With no cell selected, Ctrl+S in the contact sheet does nothing.
void TForm1::saveSheetCells(TContactSheet& sheet, const std::set<int>& records) {
    if (SQLQImageTable && DBImage1 && !records.empty())
        saveSheetPictures(sheet, *SQLQImageTable, DBImage1->dataField(), records,
                          databaseIdentity());
}

void TForm1::savePictureAs() {
    // The qualified name is needed: inside the class, savePictureAs alone finds this member and
    // not the free function.
    if (DBImage1)
        blobview::savePictureAs(*DBImage1, recordNumber(), databaseIdentity());
}

void TForm1::setRecordInTitle(bool on) {
    recordInTitle_ = on;
    // Applied at once, without waiting for the next data event.
    updateTitle();
}

void TForm1::updateTitle() {
    // Switched off, or without the query or the SQLite connection, the title falls back to the
    // defined one. It is compared first because this runs on every event of the link.
    if (!recordInTitle_ || !SQLQImageTable || !SQLite3Connection1) {
        if (windowTitle() != definedTitle_)
            setWindowTitle(definedTitle_);
        return;
    }
    const QString database =
        QFileInfo(QString::fromStdString(SQLite3Connection1->databasePath())).fileName();
    QString title = database + " - " +
                    QString::fromStdString(SQLQImageTable->analysis().tableName) + "." +
                    QString::fromStdString(DBImage1 ? DBImage1->dataField() : std::string());
    // A closed query has no position to show, so the title ends after the column. The arg calls
    // work on this literal alone, so a %1 in a file or table name stays as it is.
    if (SQLQImageTable->active())
        title +=
            QString(" - %1 of %2").arg(SQLQImageTable->recNo()).arg(SQLQImageTable->recordCount());
    setWindowTitle(title);
}

// Goes through DataSource1 and not SQLQImageTable, so it also works for a record set of another
// kind.
int TForm1::recordNumber() const {
    // The record set the window shows, of whichever connection kind.
    const TDataSet* dataSet = DataSource1 ? DataSource1->dataSet() : nullptr;
    return dataSet ? dataSet->recNo() : 0;
}

// Worked out afresh at each call, so after another database is opened in the window it is that
// file which is protected. Without an open SQLite connection there is no file to keep out.
std::optional<FileIdentity> TForm1::databaseIdentity() const {
    if (SQLite3Connection1 && SQLite3Connection1->connected())
        return FileIdentity::of(SQLite3Connection1->databasePath());
    return std::nullopt;
}

// An unknown name gives an empty handler; a new handler in the window definition needs a branch
// here.
TNotifyEvent TForm1::findPublishedHandler(const std::string& name) {
    if (sameText(name, "DBImage1DblClick"))
        return [this](TComponent* sender) { DBImage1DblClick(sender); };
    return {};
}

void TForm1::DBImage1DblClick(TComponent*) {
    // Record 3 gives 3.jpg; without a record set the number is 0 and the name 0.jpg.
    const std::string fileName = std::to_string(recordNumber()) + ".jpg";
    // The open image database is never replaced, whatever name it has here.
    savePictureToFile(DBImage1 ? DBImage1->picture() : nullptr, fileName, "jpg",
                      databaseIdentity());
}

} // namespace blobview
