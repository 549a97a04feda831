/*
 * Saves the pictures of a set of records into a folder, one file each. saveSheetPictures asks for
 * the folder and the naming pattern, then hands both to savePicturesInto, which names each file,
 * queues its bytes in a FileBatch and collects the outcome in a summary. A problem with one record
 * is noted there and the rest go on, whereas a bad pattern or folder ends the whole save with an
 * exception.
 */
#include "app/SaveSheetPictures.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileBatch.h"
#include "files/NamedFiles.h"
#include "files/TargetFolder.h"
#include "picture/StoredPicture.h"
#include "store/DataSet.h"
#include "store/NameText.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <memory>

namespace blobview {

TSheetSaveSummary savePicturesInto(const std::string& folder, const TDataSet& dataSet,
                                   const std::string& field, const std::set<int>& records,
                                   std::optional<FileIdentity> keepOut, std::string_view naming) {
    // The field, the pattern and its columns are all checked before the folder is opened, so a
    // mistake in them stops the save before any file is made.
    const TField& source = dataSet.fieldByName(field);
    std::string unreadable;
    const std::optional<TNamePattern> pattern = TNamePattern::parse(naming, unreadable);
    if (!pattern)
        throw EFCreateError("Name files by: " + unreadable);
    // Kept in the order of pattern->columns(), because the name callback below receives a position
    // in that list.
    std::vector<const TField*> nameFields;
    for (const std::string& name : pattern->columns()) {
        const TField* f = dataSet.findField(name);
        if (!f)
            throw EFCreateError("Name files by: the table has no column \"" + name + "\"");
        nameFields.push_back(f);
    }
    const FileDescriptor target = openTargetFolder(folder);
    // Adds the slash only where needed: "out" becomes "out/", while "/" and an empty name stay as
    // they are.
    const std::string shownFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // Works on the handle held by `target`, which is declared first and therefore destroyed after
    // it.
    NamedFiles files(target.get(), shownFolder, keepOut, ExclusiveFile::Replace::Never);
    // The bytes as the export reads them: a picture in a TEXT column is its text's bytes.
    const auto heldBytes = [&](int recNo) -> TSharedPictureBytes {
        const TFieldValue value = dataSet.resolve(dataSet.heldValue(source, recNo), source);
        if (const auto* text = std::get_if<std::string>(&value))
            return std::make_shared<const TPictureBytes>(text->begin(), text->end());
        const auto* blob = std::get_if<TBlobData>(&value);
        // A value that is neither text nor a BLOB, such as a null, gives a null pointer.
        return blob ? *blob : nullptr;
    };
    // Declared before the batch, whose callback writes into it.
    TSheetSaveSummary summary;
    const auto fail = [&](int recNo, const std::string& why) {
        summary.failed.push_back(std::to_string(recNo) + ": " + why);
    };
    // A file counts as written only when the batch reports it without an error, not when it is
    // added. The record number travels along as the key, so a late failure still names its record.
    FileBatch batch([&](std::uint64_t recNo, const Exception* error) {
        if (error)
            fail(int(recNo), error->message());
        else
            ++summary.written;
    });
    // A std::set runs in ascending order, so names are claimed from the lowest record number up.
    for (const int recNo : records) {
        try {
            const std::optional<TStoredPicture> stored = storedPicture(heldBytes(recNo));
            if (!stored) {
                // A record without a recognised picture is counted apart and is not a failure.
                ++summary.noPicture;
                continue;
            }
            const std::string name = pattern->fileName(
                recNo, usualExtension(*stored->format, stored->bytes()), [&](std::size_t column) {
                    const TField& f = *nameFields[column];
                    return nameText(dataSet.resolve(dataSet.heldValue(f, recNo), f));
                });
            // The name is claimed before the file is opened, so a name refused here opens nothing
            // and fails this record alone.
            files.claim(name, recNo);
            batch.add(files.open(name), stored->bytes(), std::uint64_t(recNo));
        } catch (const Exception& e) {
            fail(recNo, e.message());
        }
    }
    // Files still queued are finished here. An error from the flush itself belongs to no single
    // record, so it is listed without a number, and the cleanup below still runs.
    try {
        batch.flush();
    } catch (const Exception& e) {
        summary.failed.push_back(e.message());
    }
    files.removeStaleTemporaries();
    return summary;
}

void saveSheetPictures(QWidget& parent, const TDataSet& dataSet, const std::string& field,
                       const std::set<int>& records, std::optional<FileIdentity> keepOut) {
    if (records.empty())
        return;
    QFileDialog dialog(&parent, "Save pictures as...");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The naming row below is added to the dialog's own grid layout, which a native dialog would
    // not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Both rows reached from the keyboard: Alt+D the folder, Alt+B the naming.
    dialog.setLabelText(QFileDialog::FileName, "&Directory:");
    // How the files are named, as the export's --name: a row under the dialog's own.
    auto* naming = new QLineEdit(QString::fromUtf8(TNamePattern::kByNumber), &dialog);
    naming->setObjectName("NameFilesBy");
    naming->setToolTip("A column, or a pattern such as {name}.{ext}: {n} the record number, "
                       "{ext} the extension; a \"/\" makes folders");
    auto* label = new QLabel("Name files &by:", &dialog);
    label->setBuddy(naming);
    // If the layout is not a grid the row is not placed, but the save still reads the field, which
    // then holds the default naming.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // rowCount() is the first row past the existing ones. The label takes column 0 and the
        // field spans the others.
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(naming, row, 1, 1, grid->columnCount() - 1);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string folder = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    const TSheetSaveSummary summary =
        savePicturesInto(folder, dataSet, field, records, keepOut, naming->text().toStdString());
    // Records without a picture do not lead to a message; only failures do.
    if (summary.failed.empty())
        return;
    std::string message = std::to_string(summary.failed.size()) +
                          (summary.failed.size() == 1 ? " picture was" : " pictures were") +
                          " not saved:";
    // Lists ten failures at most: with 12, the heading says 12, ten lines follow and "..." ends
    // the text.
    for (std::size_t i = 0; i < summary.failed.size() && i < 10; ++i)
        message += "\n" + summary.failed[i];
    if (summary.failed.size() > 10)
        message += "\n...";
    // Thrown after the work is done, so the pictures that were written stay in the folder.
    throw EWriteError(message);
}

} // namespace blobview
