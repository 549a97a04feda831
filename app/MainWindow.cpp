#include "app/MainWindow.h"

#include "app/SavePictureAs.h"
#include "core/ErrorGuard.h"
#include "core/Text.h"
#include "files/PictureExport.h"
#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "view/DBImage.h"
#include "view/DBNavigator.h"
#include "view/RecordKeys.h"
#include "view/ViewKeys.h"

#include <QFileInfo>
#include <QMenu>
#include <QShortcut>

namespace blobview {

TClassInfo TForm1::classInfo() {
    TClassInfo info;
    info.className = "TForm1";
    addFormSettings(info);
    return info;
}

namespace {
template <class T> bool assign(T*& field, TComponent* component) {
    field = dynamic_cast<T*>(component);
    return field != nullptr;
}
} // namespace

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

void TForm1::loaded() {
    TForm::loaded();
    if (DBNavigator1)
        addRecordKeys(*this, *DBNavigator1);
    if (DBImage1) {
        addViewKeys(*this, *DBImage1);
        auto* save = new QShortcut(QKeySequence::Save, this);
        QObject::connect(save, &QShortcut::activated, this,
                         [this] { guarded([this] { savePictureAs(); }); });
        DBImage1->setOnMenu([this](QMenu& menu) {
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
                    setRecordInTitle(on);
                    if (onTitleChoice_)
                        onTitleChoice_();
                });
            });
        });
    }
    definedTitle_ = windowTitle();
    titleLink_.setDataSource(DataSource1);
}

void TForm1::savePictureAs() {
    if (DBImage1)
        blobview::savePictureAs(*DBImage1, recordNumber(), databaseIdentity());
}

void TForm1::setRecordInTitle(bool on) {
    recordInTitle_ = on;
    updateTitle();
}

void TForm1::updateTitle() {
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
    if (SQLQImageTable->active())
        title +=
            QString(" - %1 of %2").arg(SQLQImageTable->recNo()).arg(SQLQImageTable->recordCount());
    setWindowTitle(title);
}

int TForm1::recordNumber() const {
    // The record set the window shows, of whichever connection kind.
    const TDataSet* dataSet = DataSource1 ? DataSource1->dataSet() : nullptr;
    return dataSet ? dataSet->recNo() : 0;
}

std::optional<FileIdentity> TForm1::databaseIdentity() const {
    if (SQLite3Connection1 && SQLite3Connection1->connected())
        return FileIdentity::of(SQLite3Connection1->databasePath());
    return std::nullopt;
}

TNotifyEvent TForm1::findPublishedHandler(const std::string& name) {
    if (sameText(name, "DBImage1DblClick"))
        return [this](TComponent* sender) { DBImage1DblClick(sender); };
    return {};
}

void TForm1::DBImage1DblClick(TComponent*) {
    const std::string fileName = std::to_string(recordNumber()) + ".jpg";
    // The open image database is never replaced, whatever name it has here.
    savePictureToFile(DBImage1 ? DBImage1->picture() : nullptr, fileName, "jpg",
                      databaseIdentity());
}

} // namespace blobview
