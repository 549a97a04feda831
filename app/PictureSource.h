#pragma once

#include "app/DatabaseSurvey.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace blobview {

/// A database file and where in it the pictures are: the table and column asked for, or none
/// for those of the window definition (tblImageData, ImageData).
struct TPictureSource {
    std::string database;
    std::optional<std::string> table;
    std::optional<std::string> column;
};

/// The columns the viewer can show (BLOB or TEXT, holding pictures) when the table `source`
/// asks for is not in its database; none when the table is there, nothing holds pictures or
/// the file cannot be read (opening it then reports the error itself).
std::vector<TColumnSurvey> picturesElsewhere(const TPictureSource& source);

/// Points `source` at its database's pictures when the table asked for is missing: the one
/// column found, or the one chosen in the chooser (over `parent`) among several. Returns false
/// when the user cancelled the chooser; `source` is then unchanged.
bool locatePictures(TPictureSource& source, QWidget* parent);

} // namespace blobview
