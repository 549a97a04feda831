#include "tools/export/PictureExporter.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileBatch.h"
#include "files/FileIdentity.h"
#include "files/PictureExport.h"
#include "files/TargetFolder.h"
#include "files/TemporaryFile.h"
#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "picture/PictureFormat.h"
#include "store/BlobStream.h"
#include "store/Catalog.h"
#include "store/DatabasePath.h"
#include "store/QueryAnalysis.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"

#include <QSize>
#include <sys/stat.h>

namespace blobview {

namespace {

bool nameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0; // a link counts, dangling or not
}

/// Whether `name` is one this tool writes: a record number, ".", an extension.
bool exportName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool fits = i < dot ? c >= '0' && c <= '9'
                                  : i == dot || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!fits)
            return false;
    }
    return true;
}

/// The extension files of the format usually carry.
std::string usualExtension(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    switch (format.kind) {
    case TPictureKind::Jpeg:
        return "jpg";
    case TPictureKind::Tiff:
        return "tif";
    case TPictureKind::Pnm: {
        const char digit = bytes.size() > 1 ? char(bytes[1]) : '6';
        return digit == '1' || digit == '4' ? "pbm" : digit == '2' || digit == '5' ? "pgm" : "ppm";
    }
    default: {
        const std::string extensions = format.extensions;
        return extensions.substr(0, extensions.find(';'));
    }
    }
}

} // namespace

TExportSummary exportPictures(const TExportCommand& command, const TExportReport& report) {
    if (!nameTaken(command.database))
        throw EDatabaseError("unable to open database file"); // never made
    // The viewer's components under the viewer's names, so the messages are the viewer's.
    TSQLite3Connection db;
    db.setName("SQLite3Connection1");
    db.setDatabaseName(literalDatabaseName(command.database));
    TSQLTransaction transaction;
    transaction.setName("SQLTransaction1");
    transaction.setDatabase(&db);
    TSQLQuery query;
    query.setName("SQLQImageTable");
    query.setDatabase(&db);
    query.setTransaction(&transaction);
    const std::string table = command.table.value_or("tblImageData");
    query.setSQL({command.table ? "Select * from " + sqlIdentifier(table, true)
                                : std::string("Select * from tblImageData")});
    transaction.start();

    std::string column = command.column.value_or("ImageData");
    if (command.table && !command.column)
        column = defaultPictureColumn(readColumns(db, table)).value_or(column);
    TExportSummary summary;
    query.open();
    const TField& field = query.fieldByName(column);
    if (!field.isBlob())
        throw EDatabaseError("SQLQImageTable : Field \"" + field.fieldName() +
                             "\" holds no pictures: it is no BLOB or TEXT column");
    summary.total = std::size_t(countRows(db, table));

    // The database itself is never written over, whatever name it has in the folder.
    const std::optional<FileIdentity> database = FileIdentity::of(command.database);
    // Every file goes into the folder opened here, whatever happens to its path meanwhile.
    const FileDescriptor target = openTargetFolder(command.folder);
    removeStaleTemporaryFiles(target.get(), exportName);
    const std::string folder = command.folder.empty() || command.folder.back() == '/'
                                   ? command.folder
                                   : command.folder + "/";
    const auto replace =
        command.force ? ExclusiveFile::Replace::Existing : ExclusiveFile::Replace::Never;
    auto fail = [&](int number, const Exception& e) {
        ++summary.failed;
        if (report.error)
            report.error(number, e.kind() == "EFileExists" ? e.message() + " (--force replaces it)"
                                                           : e.message());
    };
    FileBatch batch([&](std::uint64_t number, const Exception* error) {
        if (error)
            fail(int(number), *error);
        else
            ++summary.written;
    });
    try {
        for (; !query.eof(); query.next()) {
            ++summary.records;
            const int number = query.recNo();
            std::unique_ptr<TBlobStream> stream = query.createBlobStream(field);
            if (!stream) {
                ++summary.nulls;
            } else if (stream->size() == 0) {
                ++summary.empty;
            } else {
                const std::span<const std::uint8_t> bytes = stream->remaining();
                const TExtensionHeader header = readExtensionHeader(bytes);
                const TPictureFormat* format = header.format ? header.format : detectFormat(bytes);
                try {
                    std::unique_ptr<TPicture> picture;
                    if (format && command.jpeg)
                        picture = loadPictureField( // a JPEG is copied: the least decode checks it
                            stream->data(),
                            format->kind == TPictureKind::Jpeg ? QSize(1, 1) : QSize());
                    if (!format || (command.jpeg && !picture)) {
                        ++summary.unrecognised;
                    } else {
                        const std::span<const std::uint8_t> file = bytes.subspan(header.length);
                        const std::string name =
                            std::to_string(number) + "." +
                            (command.jpeg ? "jpg" : usualExtension(*format, file));
                        auto out = std::make_unique<ExclusiveFile>(
                            target.get(), name, folder + name, database, replace);
                        if (command.jpeg)
                            encodePicture(picture.get(), "jpg",
                                          [&](std::span<const std::uint8_t> encoded) {
                                              batch.add(std::move(out), encoded, number);
                                          });
                        else
                            batch.add(std::move(out), file, number);
                    }
                } catch (const Exception& e) {
                    fail(number, e);
                }
            }
            if (report.progress)
                report.progress(summary);
        }
    } catch (...) {
        batch.flush(); // what was read so far is good
        throw;
    }
    batch.flush();
    return summary;
}

} // namespace blobview
