#include "app/SaveSheetPictures.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileBatch.h"
#include "files/TargetFolder.h"
#include "picture/StoredPicture.h"
#include "store/DataSet.h"

#include <QFile>
#include <QFileDialog>
#include <memory>

namespace blobview {

TSheetSaveSummary savePicturesInto(const std::string& folder, const TDataSet& dataSet,
                                   const std::string& field, const std::set<int>& records,
                                   std::optional<FileIdentity> keepOut) {
    const TField& source = dataSet.fieldByName(field);
    const FileDescriptor target = openTargetFolder(folder);
    const std::string shownFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // The bytes as the export reads them: a picture in a TEXT column is its text's bytes.
    const auto heldBytes = [&](int recNo) -> TSharedPictureBytes {
        const TFieldValue value = dataSet.resolve(dataSet.heldValue(source, recNo), source);
        if (const auto* text = std::get_if<std::string>(&value))
            return std::make_shared<const TPictureBytes>(text->begin(), text->end());
        const auto* blob = std::get_if<TBlobData>(&value);
        return blob ? *blob : nullptr;
    };
    TSheetSaveSummary summary;
    const auto fail = [&](int recNo, const std::string& why) {
        summary.failed.push_back(std::to_string(recNo) + ": " + why);
    };
    FileBatch batch([&](std::uint64_t recNo, const Exception* error) {
        if (error)
            fail(int(recNo), error->message());
        else
            ++summary.written;
    });
    for (const int recNo : records) {
        try {
            const std::optional<TStoredPicture> stored = storedPicture(heldBytes(recNo));
            if (!stored) {
                ++summary.noPicture;
                continue;
            }
            const std::string name =
                std::to_string(recNo) + "." + usualExtension(*stored->format, stored->bytes());
            auto file = std::make_unique<ExclusiveFile>(target.get(), name, shownFolder + name,
                                                        keepOut, ExclusiveFile::Replace::Never);
            batch.add(std::move(file), stored->bytes(), std::uint64_t(recNo));
        } catch (const Exception& e) {
            fail(recNo, e.message());
        }
    }
    try {
        batch.flush();
    } catch (const Exception& e) {
        summary.failed.push_back(e.message());
    }
    return summary;
}

void saveSheetPictures(QWidget& parent, const TDataSet& dataSet, const std::string& field,
                       const std::set<int>& records, std::optional<FileIdentity> keepOut) {
    if (records.empty())
        return;
    QFileDialog dialog(&parent, "Save pictures as...");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string folder = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    const TSheetSaveSummary summary = savePicturesInto(folder, dataSet, field, records, keepOut);
    if (summary.failed.empty())
        return;
    std::string message = std::to_string(summary.failed.size()) +
                          (summary.failed.size() == 1 ? " picture was" : " pictures were") +
                          " not saved:";
    for (std::size_t i = 0; i < summary.failed.size() && i < 10; ++i)
        message += "\n" + summary.failed[i];
    if (summary.failed.size() > 10)
        message += "\n...";
    throw EWriteError(message);
}

} // namespace blobview
