#pragma once

#include "core/ClassRegistry.h"
#include "core/PictureBudget.h"
#include "files/FileIdentity.h"
#include "store/DataSource.h"
#include "view/Form.h"
#include "view/SheetMode.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMenu;

namespace blobview {

class TContactSheet;
class TDBImage;
class TDBNavigator;
class TDataSource;
class TSQLite3Connection;
class TSQLQuery;
class TSQLTransaction;

/// The main window, built from the window definition "TFORM1". Its published fields are set
/// by name while the definition is read; its one handler exports the picture.
class TForm1 : public TForm {
public:
    using TForm::TForm;

    static TClassInfo classInfo();

    TDBImage* DBImage1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TSQLite3Connection* SQLite3Connection1 = nullptr;
    TSQLQuery* SQLQImageTable = nullptr;
    TSQLTransaction* SQLTransaction1 = nullptr;

    /// Writes the current picture as a JPEG file named after the record number.
    void DBImage1DblClick(TComponent* sender);

    bool setPublishedField(const std::string& name, TComponent* component) override;
    /// Once built: the record and picture keys (see addRecordKeys, addViewKeys), Ctrl+S
    /// "Save picture as..." (see savePictureAs) and the window's items in the view's menu.
    void loaded() override;

    /// Whether the title names the database, the table, the picture column and the record,
    /// as in "pics.db - images.content - 3 of 119" (n of the records fetched); off, it is the
    /// title the window definition gives.
    bool recordInTitle() const { return recordInTitle_; }
    void setRecordInTitle(bool on);
    /// Called when the user turns recordInTitle on or off from the menu.
    void setOnTitleChoice(std::function<void()> handler) { onTitleChoice_ = std::move(handler); }
    TNotifyEvent findPublishedHandler(const std::string& name) override;
    ~TForm1() override;
    /// Shows the record set as a contact sheet in the picture's place (see TSheetMode); G, the
    /// view's menu and --sheet. Return, a double-click, Escape or G again show the picture.
    void showContactSheet();
    /// The contact sheet while it is shown; null otherwise.
    TContactSheet* contactSheet() const;
    /// The one budget of the process's picture memory: the record set's bytes read again, the
    /// view's pictures kept and decoded ahead, its decode buffers and the contact sheet's
    /// thumbnails are all charged to it (handed to them once the window is built).
    TPictureBudget& pictureBudget() { return *pictureBudget_; }

    /// Asks for a database file (Ctrl+O, "Open database...") and opens it.
    void chooseDatabase();
    /// Opens the database file `path` in this window in place of the open one (see
    /// openInWindow), on the pictures found by locatePictures; a cancelled chooser leaves the
    /// open database as it is. Errors travel on.
    void openDatabaseFile(const QString& path);
    /// Where the "Recent databases" of the menu come from, and what is told of each database
    /// opened from the window.
    void setRecentDatabases(std::function<QStringList()> recent,
                            std::function<void(const QString&)> opened) {
        recentDatabases_ = std::move(recent);
        onDatabaseOpened_ = std::move(opened);
    }

protected:
    /// A database file dropped on the window opens in it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void addDatabaseItems(QMenu& menu);
    /// The open image database's file, which no saved picture may replace.
    std::optional<FileIdentity> databaseIdentity() const;
    /// The current record's number, 0 without one.
    int recordNumber() const;
    void updateTitle();
    void savePictureAs();
    /// "Save pictures as..." for the sheet's cells `records`.
    void saveSheetCells(TContactSheet& sheet, const std::set<int>& records);

    std::shared_ptr<TPictureBudget> pictureBudget_ = std::make_shared<TPictureBudget>();
    std::unique_ptr<TSheetMode> sheetMode_;
    bool recordInTitle_ = false;
    QString definedTitle_;
    std::function<void()> onTitleChoice_;
    std::function<QStringList()> recentDatabases_;
    std::function<void(const QString&)> onDatabaseOpened_;
    std::optional<QString> draggedFile_; ///< the file of the drag over the window
    TDataLink titleLink_{[this](TDataEvent, TField*) { updateTitle(); }};
};

/// The one main window; empty before start-up and after a failed build.
inline TForm1* Form1 = nullptr;

} // namespace blobview
