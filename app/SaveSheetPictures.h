#pragma once

#include "files/FileIdentity.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace blobview {

class TDataSet;

/// What saving the pictures of chosen records did.
struct TSheetSaveSummary {
    int written = 0;
    int noPicture = 0;               ///< NULL, empty, or no format recognised
    std::vector<std::string> failed; ///< "N: why", one for each picture not written
};

/// Writes the picture of each of `records` (record numbers of `dataSet`, held ones) from the
/// field `field` into `folder` as the export does by default: named "N.ext", N the record
/// number and ext the extension of the stored format, the stored file as it is (a picture
/// stored as text as the file it decodes to). Files are written as the export writes them (see
/// FileBatch): no link followed, `keepOut` never replaced, a file already under the name kept
/// (reported as failed). The folder must exist; an error opening it travels out (EFCreateError).
TSheetSaveSummary savePicturesInto(const std::string& folder, const TDataSet& dataSet,
                                   const std::string& field, const std::set<int>& records,
                                   std::optional<FileIdentity> keepOut);

/// "Save pictures as...": asks for a folder over `parent`, then savePicturesInto. A picture
/// that could not be written is told at the end, all of them in one error.
void saveSheetPictures(QWidget& parent, const TDataSet& dataSet, const std::string& field,
                       const std::set<int>& records, std::optional<FileIdentity> keepOut);

} // namespace blobview
