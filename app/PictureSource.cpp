/*
 * Redirects a picture source whose table is missing to a column that does hold pictures.
 * locatePictures takes its candidates from picturesElsewhere and asks through the chooser only
 * when there are several.
 */
#include "app/PictureSource.h"

#include "app/PictureChooser.h"
#include "core/Errors.h"
#include "store/Field.h"

namespace blobview {

namespace {

// Values of each column looked at to tell whether it holds pictures.
constexpr std::size_t kSampleRows = 200;

const char* const kDefinedTable = "tblImageData";

} // namespace

std::vector<TColumnSurvey> picturesElsewhere(const TPictureSource& source) {
    const std::string table = source.table.value_or(kDefinedTable);
    // A probe that returns nothing or an empty column list counts as a missing table and leads to
    // the survey.
    if (const auto columns = probeColumns(source.database, table); columns && !columns->empty())
        return {}; // the table is there
    std::vector<TColumnSurvey> found;
    try {
        for (TColumnSurvey& c : surveyDatabase(source.database, kSampleRows).columns)
            if (isBlobType(c.column.kind.type))
                found.push_back(std::move(c));
    } catch (const Exception&) {
        return {}; // opening it shows the error
    }
    return found;
}

bool locatePictures(TPictureSource& source, QWidget* parent) {
    const std::vector<TColumnSurvey> found = picturesElsewhere(source);
    // True here does not mean pictures were found: `source` stays as it was, and the caller goes
    // on to open it.
    if (found.empty())
        return true;
    std::size_t chosen = 0;
    if (found.size() > 1) {
        const std::optional<std::size_t> answer = choosePictureColumn(
            found, source.database, source.table.value_or(kDefinedTable), parent);
        if (!answer)
            return false;
        chosen = *answer;
    }
    // Table and column are replaced together, so a column asked for with the missing table is
    // dropped too.
    source.table = found[chosen].table;
    source.column = found[chosen].column.name;
    return true;
}

} // namespace blobview
