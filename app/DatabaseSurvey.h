#pragma once

#include "store/Catalog.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blobview {

struct TPictureFormat;

/// What one column of a table or view holds, from its first rows.
struct TColumnSurvey {
    std::string table;
    bool view = false;
    TCatalogColumn column;
    std::int64_t rows = 0;   ///< rows of the table
    std::size_t sampled = 0; ///< values looked at, the first rows in `Select *` order
    std::vector<std::pair<const TPictureFormat*, std::size_t>> formats; ///< table order, > 0
    std::size_t pictures = 0; ///< values of a known format, behind a header or not
    std::size_t nulls = 0, empty = 0, unrecognised = 0;
    bool defaultColumn = false; ///< the column `--table` alone shows
};

/// The tables and views of a database and the columns that hold pictures.
struct TDatabaseSurvey {
    std::vector<TCatalogTable> tables;
    std::vector<TColumnSurvey> columns; ///< columns holding at least one picture, in order
    bool server = false;                ///< a database server's, not a file's
};

/// Surveys the database at `path` as the viewer opens it: inside a read transaction that is
/// rolled back, nothing written. A file that does not exist is not created. Looks at no more
/// than `sampleRows` values of each column. Errors of SQLite travel out as database errors.
TDatabaseSurvey surveyDatabase(const std::string& path, std::size_t sampleRows);

/// The same for the database server of a libpq connection string, read from pg_catalog inside
/// a read-only transaction.
TDatabaseSurvey surveyServer(const std::string& conninfo, std::size_t sampleRows);

/// The column `--table` alone shows on a server (see defaultPictureColumn); none when the
/// table has no such column or cannot be read.
std::optional<std::string> serverPictureColumn(const std::string& conninfo,
                                               const std::string& table);

/// The columns of `Select * from table` in `path`, read the same way; none when the file does
/// not exist or cannot be read (the viewer then reports the error itself).
std::optional<std::vector<TCatalogColumn>> probeColumns(const std::string& path,
                                                        const std::string& table);

/// The column `--table` alone shows (see defaultPictureColumn); none when the table has no
/// such column or cannot be read.
std::optional<std::string> tablePictureColumn(const std::string& path, const std::string& table);

/// The command that shows a surveyed column: `blobview [--table T] [--column C] [DATABASE]`,
/// each name quoted for the shell where it needs it (see shellWord).
std::string viewerCommand(const TColumnSurvey& column, const std::optional<std::string>& database,
                          bool server = false);

/// The survey as `blobview --list` prints it.
std::string surveyReport(const TDatabaseSurvey& survey, const std::string& databaseShown,
                         const std::optional<std::string>& database);

/// One line for standard error after a database without tblImageData failed to open: where
/// its pictures are and the options that show them; empty when no column holds pictures.
std::string missingTableHint(const TDatabaseSurvey& survey, const std::string& databaseShown,
                             const std::optional<std::string>& database);

} // namespace blobview
