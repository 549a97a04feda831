#pragma once

#include "files/FileIdentity.h"
#include "files/FileNaming.h"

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
/// field `field` into `folder` as the export does: named by `naming` (a TNamePattern, as the
/// export's --name; by default "N.ext", N the record number and ext the extension of the
/// stored format), the stored file as it is (a picture stored as text as the file it decodes
/// to). Files are written as the export writes them (see FileBatch): no link followed,
/// `keepOut` never replaced, a file already under the name kept, a name refused or given to an
/// earlier record of the run (each reported as failed). The folder must exist; an error
/// opening it, a naming that cannot be read or names no column travel out (EFCreateError),
/// and nothing is written.
TSheetSaveSummary savePicturesInto(const std::string& folder, const TDataSet& dataSet,
                                   const std::string& field, const std::set<int>& records,
                                   std::optional<FileIdentity> keepOut,
                                   std::string_view naming = TNamePattern::kByNumber);

/// "Save pictures as...": asks for a folder and how to name the files ("Name files by", the
/// record number and extension unless changed) over `parent`, then savePicturesInto. A picture
/// that could not be written is told at the end, all of them in one error.
void saveSheetPictures(QWidget& parent, const TDataSet& dataSet, const std::string& field,
                       const std::set<int>& records, std::optional<FileIdentity> keepOut);

} // namespace blobview
