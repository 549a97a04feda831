/*
 * Starts a command-line tool as a child process, waits for it to end and returns its exit code and
 * output as text, and separately reads the picture table back through SQLite. The two halves share
 * only the database file on disk, so a caller runs the tool first and reads the rows afterwards. A
 * tool's own non-zero exit is returned for the caller to judge, while a tool that does not finish
 * is thrown as an error.
 */
#include "tools/ImportToolRun.h"

#include <QProcess>
#include <sqlite3.h>
#include <stdexcept>

namespace tooltest {

ToolRun runImport(const QStringList& arguments, const std::filesystem::path& workingDirectory,
                  bool onTerminal) {
    return runTool(BLOBVIEW_IMPORT_TOOL, arguments, workingDirectory, onTerminal);
}

ToolRun runTool(const QString& program, const QStringList& arguments,
                const std::filesystem::path& workingDirectory, bool onTerminal) {
    QProcess process;
    if (!workingDirectory.empty())
        process.setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
    if (onTerminal) {
        QString command = QStringLiteral("'%1'").arg(program);
        for (const QString& argument : arguments)
            command += QStringLiteral(" '%1'").arg(argument);
        // -c runs the command, -q drops script's own messages and -e passes on the command's exit
        // code; the recording goes to /dev/null.
        process.start("script", {"-qec", command, "/dev/null"});
    } else {
        process.start(program, arguments);
    }
    if (!process.waitForFinished(120000))
        throw std::runtime_error(program.toStdString() + " did not finish");
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

std::vector<fixtures::ImageRow> readImageRows(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + database.string());
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT keyImage, ImageType, ImageData FROM tblImageData ORDER BY keyImage",
                       -1, &query, nullptr);
    std::vector<fixtures::ImageRow> rows;
    while (query && sqlite3_step(query) == SQLITE_ROW) {
        fixtures::ImageRow row;
        row.keyImage = sqlite3_column_int64(query, 0);
        if (sqlite3_column_type(query, 1) != SQLITE_NULL)
            row.imageType = sqlite3_column_int64(query, 1);
        if (sqlite3_column_type(query, 2) != SQLITE_NULL) {
            // For an empty blob SQLite gives a null pointer and length 0, so the field becomes
            // empty bytes, distinct from the unset field that NULL leaves.
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(query, 2));
            row.imageData = fixtures::Bytes(data, data + sqlite3_column_bytes(query, 2));
        }
        rows.push_back(std::move(row));
    }
    // Remembered here so that both handles are released before the throw below.
    const bool prepared = query != nullptr;
    sqlite3_finalize(query);
    sqlite3_close(db);
    if (!prepared)
        throw std::runtime_error("no table tblImageData in " + database.string());
    return rows;
}

} // namespace tooltest
