/*
 * Looks into an SQLite file or a database server for columns that hold pictures and words the
 * findings as a report, a one-line hint or a viewer command. Both kinds of database share the same
 * templates: a connection and transaction are opened for one piece of work, the catalogue is read,
 * and each candidate column is judged by the first bytes of sampled values. The survey functions
 * let errors travel to the caller; the column lookups turn them into an empty result. The text
 * functions work on finished results and need no connection.
 */
#include "app/DatabaseSurvey.h"

#include "app/PrintedName.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "picture/IconDirectory.h"
#include "picture/PictureFormat.h"
#include "picture/TextPicture.h"
#include "store/DatabasePath.h"
#include "store/Field.h"
#include "store/PgCatalog.h"
#include "store/PgConnection.h"
#include "store/PgConnectionString.h"
#include "store/PgTransaction.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"

#include <span>
#include <sys/stat.h>

namespace blobview {

namespace {

// Enough for an extension header naming any row of the format table and the longest
// signature after it.
constexpr std::size_t kHeadBytes = 64;

// True means only that something is at the path: stat also succeeds for a directory, and it fails
// for a path the process may not search.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

/// Runs `work` on a `Connection` to `databaseName` inside a `Transaction` of its own (SQLite's
/// is rolled back, the server's is read-only).
template <class Connection, class Transaction, class Work>
auto inTransaction(const std::string& databaseName, Work work) {
    // The connection must be declared before the transaction, because locals are destroyed in
    // reverse order.
    Connection db;
    db.setDatabaseName(databaseName);
    Transaction transaction; // destroyed first: "ROLLBACK", then the connection closes
    transaction.setDatabase(&db);
    try {
        transaction.start();
        // The result is complete before the rollback and the closing of the connection. It is
        // returned by value and must not point into db, which is gone when the caller gets it.
        return work(db);
    } catch (const EDatabaseError& e) {
        // The database's own text: this connection is no component of the window, so its
        // connection-prefixed messages carry an empty name.
        const std::string& message = e.message();
        // The 3 is the length of " : ", so " : no such table: x" becomes "no such table: x". A
        // message without that prefix passes unchanged, and exceptions of other types are not
        // caught here.
        throw EDatabaseError(message.starts_with(" : ") ? message.substr(3) : message);
    }
}

/// Runs `work` on the database at `path` inside a read transaction that is rolled back.
template <class Work> auto withDatabase(const std::string& path, Work work) {
    // Only a file path goes through literalDatabaseName; a server's connection string is handed
    // over as it is.
    return inTransaction<TSQLite3Connection, TSQLTransaction>(literalDatabaseName(path), work);
}

/// Runs `work` on the server of `conninfo` inside its read-only transaction.
template <class Work> auto withServer(const std::string& conninfo, Work work) {
    return inTransaction<TPQConnection, TPQTransaction>(conninfo, work);
}

// Each sampled value adds one to sampled and one to exactly one of nulls, empty, unrecognised and
// pictures, so these four add up to sampled. The row count is the caller's and is stored as given.
template <class Connection>
TColumnSurvey surveyColumn(Connection& db, const TCatalogTable& table, const TCatalogColumn& column,
                           std::int64_t rows, std::size_t sampleRows) {
    TColumnSurvey survey;
    survey.table = table.name;
    survey.view = table.view;
    survey.column = column;
    survey.rows = rows;
    // One counter per format at index order - 1, which needs the orders to run from 1 to the size
    // of the table.
    std::vector<std::size_t> counts(pictureFormats().size());
    for (const TValueSample& value :
         sampleColumn(db, table.name, column.name, sampleRows, kHeadBytes)) {
        ++survey.sampled;
        if (value.storage == TStorageClass::Null) {
            ++survey.nulls;
            continue;
        }
        if (value.length == 0) {
            ++survey.empty;
            continue;
        }
        // The head may be shorter than the value: it holds the bytes that were fetched, while
        // value.length tells how long the stored value is.
        const std::span<const std::uint8_t> head(
            reinterpret_cast<const std::uint8_t*>(value.head.data()), value.head.size());
        // Each test runs only if those before it found nothing, so their order decides when
        // several would match: extension header, signature, text form, then icon and cursor.
        const TPictureFormat* format = readExtensionHeader(head).format;
        if (!format)
            format = detectFormat(head);
        if (!format)
            format = detectTextPicture(head);
        // An icon's images lie past the head: its directory is checked as far as it goes.
        const auto length = static_cast<std::uint64_t>(value.length);
        // 1 and 2 are the type numbers of an icon and a cursor directory. The full length goes
        // along so that the directory can be judged against the whole value and not against the
        // head.
        if (!format && iconDirectoryStartsWith(head, length, 1))
            format = &pictureFormat(TPictureKind::Icon);
        if (!format && iconDirectoryStartsWith(head, length, 2))
            format = &pictureFormat(TPictureKind::Cursor);
        if (!format) {
            ++survey.unrecognised;
            continue;
        }
        ++survey.pictures;
        ++counts[std::size_t(format->order - 1)];
    }
    // Lists the formats in the table's order, not by frequency, and leaves out those with no hit.
    // The survey keeps pointers to the table's entries, so the table must outlive it.
    for (const TPictureFormat& format : pictureFormats())
        if (std::size_t n = counts[std::size_t(format.order - 1)])
            survey.formats.emplace_back(&format, n);
    return survey;
}

} // namespace

namespace {

/// The survey of an open database of either kind.
template <class Connection> TDatabaseSurvey survey(Connection& db, std::size_t sampleRows) {
    TDatabaseSurvey survey;
    survey.tables = readTables(db);
    for (const TCatalogTable& table : survey.tables) {
        std::vector<TCatalogColumn> columns = readColumns(db, table.name);
        // Chosen from all columns of the table, before any is skipped, so that it does not depend
        // on what the sampling finds.
        const std::optional<std::string> chosen = defaultPictureColumn(columns);
        std::optional<std::int64_t> rows;
        for (const TCatalogColumn& column : columns) {
            // SQLite can store a blob in a column of any declared type, so a blob in the first row
            // makes a column a candidate too.
            if (!isBlobType(column.kind.type) && !column.firstRowBlob)
                continue;
            // Counting may read the whole table, so it is done at the first candidate column and
            // reused for the others; a table without candidates is not counted.
            if (!rows)
                rows = countRows(db, table.name);
            TColumnSurvey c = surveyColumn(db, table, column, *rows, sampleRows);
            c.defaultColumn = chosen && *chosen == column.name;
            // Columns without a recognised picture are dropped. If that hits the default column,
            // no remaining entry of the table has defaultColumn set, and the commands for the
            // others name their column.
            if (c.pictures > 0)
                survey.columns.push_back(std::move(c));
        }
    }
    return survey;
}

} // namespace

TDatabaseSurvey surveyDatabase(const std::string& path, std::size_t sampleRows) {
    if (!fileExists(path))
        throw EDatabaseError("unable to open database file"); // never made, unlike the viewer
    return withDatabase(path, [&](TSQLite3Connection& db) { return survey(db, sampleRows); });
}

TDatabaseSurvey surveyServer(const std::string& conninfo, std::size_t sampleRows) {
    TDatabaseSurvey result =
        withServer(conninfo, [&](TPQConnection& db) { return survey(db, sampleRows); });
    // Tells viewerCommand that the database may have to be given with --server.
    result.server = true;
    return result;
}

// A failed lookup and a table with no suitable column both give an empty result; the caller cannot
// tell them apart.
std::optional<std::string> serverPictureColumn(const std::string& conninfo,
                                               const std::string& table) {
    try {
        return defaultPictureColumn(
            withServer(conninfo, [&](TPQConnection& db) { return readColumns(db, table); }));
    } catch (const Exception&) {
        return std::nullopt; // the viewer meets the same error and reports it
    }
}

// An empty optional means the columns could not be read; an empty vector would mean that reading
// worked and gave none.
std::optional<std::vector<TCatalogColumn>> probeColumns(const std::string& path,
                                                        const std::string& table) {
    if (!fileExists(path))
        return std::nullopt;
    try {
        return withDatabase(path, [&](TSQLite3Connection& db) { return readColumns(db, table); });
    } catch (const Exception&) {
        return std::nullopt; // the viewer meets the same error and reports it
    }
}

std::optional<std::string> tablePictureColumn(const std::string& path, const std::string& table) {
    const auto columns = probeColumns(path, table);
    return columns ? defaultPictureColumn(*columns) : std::nullopt;
}

// Names only what the viewer would not choose by itself. For the default column of a table tiles
// in map.mbtiles, the command has --table and the file but no --column.
std::string viewerCommand(const TColumnSurvey& c, const std::optional<std::string>& database,
                          bool server) {
    std::string command = "blobview";
    const bool storedTable = sameText(c.table, "tblImageData");
    if (!storedTable)
        command += " --table " + shellWord(c.table);
    // Without --table the viewer shows ImageData, so for tblImageData that name decides and
    // defaultColumn is not consulted. For any other table the viewer's own choice decides.
    if (storedTable ? !sameText(c.column.name, "ImageData") : !c.defaultColumn)
        command += " --column " + shellWord(c.column.name);
    // A "host=..." string would be taken for a file name without --server, while a URI is
    // recognised by itself. A file name starting with "-" needs "--" before it, which works only
    // because the database comes last, after all options.
    if (database && server && !isServerUri(*database))
        command += " --server " + shellWord(*database);
    else if (database)
        command += (database->starts_with("-") ? " -- " : " ") + shellWord(*database);
    return command;
}

// databaseShown is for the heading; database goes into the commands and may be empty, in which
// case they name no database.
std::string surveyReport(const TDatabaseSurvey& survey, const std::string& databaseShown,
                         const std::optional<std::string>& database) {
    std::string report = printedName(databaseShown) + ": " + std::to_string(survey.tables.size()) +
                         (survey.tables.size() == 1 ? " table or view" : " tables and views") +
                         "\n";
    for (const TCatalogTable& table : survey.tables) {
        report += (table.view ? "view " : "table ") + printedName(table.name) + "\n";
        bool any = false;
        for (const TColumnSurvey& c : survey.columns) {
            // An exact comparison is right here, because surveyColumn copied the name from the
            // same catalogue entry.
            if (c.table != table.name)
                continue;
            any = true;
            report +=
                "  column " + printedName(c.column.name) +
                (c.column.declaredType.empty() ? ""
                                               : " (" + printedName(c.column.declaredType) + ")") +
                ": " + std::to_string(c.rows) + (c.rows == 1 ? " row" : " rows");
            // With 5000 rows and 100 sampled this adds ", the first 100 looked at"; the counts
            // that follow then cover only the sample.
            if (std::int64_t(c.sampled) < c.rows)
                report += ", the first " + std::to_string(c.sampled) + " looked at";
            report += "\n    ";
            // Each format ends in a comma because the NULL count always follows, even when it is
            // 0.
            for (const auto& [format, n] : c.formats)
                report += std::to_string(n) + " " + format->name + ", ";
            report += std::to_string(c.nulls) + " NULL, " + std::to_string(c.empty) + " empty, " +
                      std::to_string(c.unrecognised) + " unrecognised\n";
            // Such a column got into the survey through the blob in its first row.
            if (!isBlobType(c.column.kind.type))
                report += "    not a BLOB or TEXT column: the viewer shows no picture of it\n";
            report += "    " + viewerCommand(c, database, survey.server) + "\n";
        }
        if (!any)
            report += "  no column holds pictures\n";
    }
    return report;
}

// Does not check that tblImageData is absent; the caller must know that before using the text. The
// hint is a single line without a line break at its end, unlike the report.
std::string missingTableHint(const TDatabaseSurvey& survey, const std::string& databaseShown,
                             const std::optional<std::string>& database) {
    if (survey.columns.empty())
        return {}; // nothing to point to
    std::string hint =
        "blobview: " + printedName(databaseShown) + " has no table tblImageData; pictures are in ";
    for (std::size_t i = 0; i < survey.columns.size(); ++i) {
        const TColumnSurvey& c = survey.columns[i];
        // The separator goes before every entry except the first, giving "a.x (command), b.y
        // (command)".
        hint += (i ? ", " : "") + printedName(c.table) + "." + printedName(c.column.name) + " (" +
                viewerCommand(c, database, survey.server) + ")";
    }
    return hint;
}

} // namespace blobview
