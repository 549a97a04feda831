/*
 * Switches the main window from its current database to another one. openInWindow closes the old
 * connection, checks the file, settles the query and the column, and only then sets them on the
 * components and opens the query. What the caller leaves out is filled in by definedSetting from
 * the stored window definition.
 */
#include "app/OpenDatabase.h"

#include "app/MainWindow.h"
#include "app/PrintedName.h"
#include "core/Definition.h"
#include "core/Errors.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "store/DatabasePath.h"
#include "store/QueryAnalysis.h"
#include "store/SQLQuery.h"
#include "store/SQLite3Connection.h"
#include "store/Teardown.h"
#include "view/DBImage.h"

#include <filesystem>

namespace blobview {

// Looks only at the form's direct children, and the first match wins. Names are compared with
// sameText.
std::optional<TValue> definedSetting(const std::string& component, const std::string& setting) {
    const std::optional<QByteArray> resource = findResource("TFORM1");
    if (!resource)
        return std::nullopt;
    const TObjectDefinition form =
        parseDefinition(std::string_view(resource->constData(), size_t(resource->size())));
    for (const TObjectDefinition& child : form.children)
        if (sameText(child.name, component))
            for (const TSetting& s : child.settings)
                if (sameText(s.name, setting))
                    return s.value;
    return std::nullopt;
}

void requireExistingFile(const std::string& path) {
    std::error_code error;
    // A check that itself fails sets `error` and does not throw here, so the file is not reported
    // as missing when that is unknown.
    if (!std::filesystem::exists(path, error) && !error)
        throw EDatabaseError(printedName(path) + ": no such file");
}

void openInWindow(TForm1& window, const TPictureSource& source) {
    TSQLite3Connection* connection = window.SQLite3Connection1;
    TSQLQuery* query = window.SQLQImageTable;
    if (!connection || !query)
        throw EDatabaseError("The window has no database to open");
    // As at shutdown: an error while closing is logged, and the closing goes on.
    tearDown([&] { connection->disconnect(); });

    // Comes after the disconnect, so a missing file also leaves the window with no database open.
    requireExistingFile(source.database);

    std::vector<std::string> sql;
    if (source.table)
        sql = {"Select * from " + sqlIdentifier(*source.table, true)};
    else if (const auto defined = definedSetting("SQLQImageTable", "SQL"))
        sql = defined->asStringList();
    std::optional<std::string> column = source.column;
    // Only a table named by the caller is examined for a column; if that finds none, the
    // definition's DataField is the last resort.
    if (!column && source.table)
        column = tablePictureColumn(source.database, *source.table);
    if (!column)
        if (const auto defined = definedSetting("DBImage1", "DataField"))
            column = defined->asString();

    connection->setDatabaseName(literalDatabaseName(source.database));
    query->setSQL(std::move(sql));
    if (window.DBImage1 && column)
        window.DBImage1->setDataField(*column);
    try {
        // On failure the connection is closed again before the original error travels on; an error
        // from that closing is logged and does not replace it.
        query->open();
    } catch (...) {
        tearDown([&] { connection->disconnect(); });
        throw;
    }
}

} // namespace blobview
