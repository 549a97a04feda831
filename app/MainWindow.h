#pragma once

#include "core/ClassRegistry.h"
#include "files/FileIdentity.h"
#include "store/DataSource.h"
#include "view/Form.h"

#include <functional>
#include <optional>

namespace blobview {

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

private:
    /// The open image database's file, which no saved picture may replace.
    std::optional<FileIdentity> databaseIdentity() const;
    /// The current record's number, 0 without one.
    int recordNumber() const;
    void updateTitle();
    void savePictureAs();

    bool recordInTitle_ = false;
    QString definedTitle_;
    std::function<void()> onTitleChoice_;
    TDataLink titleLink_{[this](TDataEvent, TField*) { updateTitle(); }};
};

/// The one main window; empty before start-up and after a failed build.
inline TForm1* Form1 = nullptr;

} // namespace blobview
