#include "tools/export/PictureExporter.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileBatch.h"
#include "files/FileIdentity.h"
#include "files/FileNaming.h"
#include "files/NamedFiles.h"
#include "files/PictureExport.h"
#include "files/TargetFolder.h"
#include "files/TemporaryFile.h"
#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "picture/PictureFormat.h"
#include "picture/PngEncoder.h"
#include "picture/StoredPicture.h"
#include "store/BlobStream.h"
#include "store/Catalog.h"
#include "store/DatabasePath.h"
#include "store/NameText.h"
#include "store/PgCatalog.h"
#include "store/PgConnection.h"
#include "store/PgConnectionString.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "store/QueryAnalysis.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"

#include <QSize>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace blobview {

namespace {

constexpr std::size_t kExportBlobBudget = std::size_t(128) << 20;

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

/// What a worker made of one picture.
struct Encoded {
    bool recognised = false; ///< false: no picture that can be decoded
    bool asStored = false;   ///< the stored bytes are the file
    TPictureBytes bytes;     ///< else the file
};

/// One picture on its way to its file, in record order.
struct Job {
    int number;
    std::string name;
    TBlobData data;                     ///< the field, as the workers decode it; null when lent
    std::span<const std::uint8_t> file; ///< the picture file as stored, in `data` or lent
    std::future<Encoded> result;        ///< none: the bytes as stored
};

/// A record's picture file: its format (null: none), its bytes and what holds them.
struct FoundPicture {
    const TPictureFormat* format = nullptr;
    std::span<const std::uint8_t> file;
    TBlobData data; ///< null for bytes the fetch lent
};

FoundPicture findPicture(const TBlobData& field) {
    const std::optional<TStoredPicture> stored = storedPicture(field);
    if (!stored)
        return {};
    return {stored->format, stored->bytes(), stored->data};
}

FoundPicture findPicture(std::span<const std::uint8_t> lent) {
    if (const std::optional<TPictureInField> in = pictureInField(lent))
        return {in->format, lent.subspan(in->offset), nullptr};
    // A picture stored as text decodes to bytes of its own.
    return findPicture(std::make_shared<const TBytes>(lent.begin(), lent.end()));
}

/// The picture `field` of `format` as a file of `target` (JPEG or PNG); on any thread.
Encoded encodePictureAs(TBlobData field, const TPictureFormat* format,
                        TExportCommand::Format target) {
    const TPictureKind kept =
        target == TExportCommand::Format::Png ? TPictureKind::Png : TPictureKind::Jpeg;
    // A picture already in that format is copied as stored: the least decode checks it.
    const std::unique_ptr<TPicture> picture =
        loadPictureField(field, format->kind == kept ? QSize(1, 1) : QSize());
    Encoded encoded;
    if (!picture)
        return encoded;
    encoded.recognised = true;
    if (format->kind == kept)
        encoded.asStored = true;
    else if (target == TExportCommand::Format::Png)
        encoded.bytes = encodePng(picture->raster());
    else
        encodePicture(picture.get(), "jpg", [&](std::span<const std::uint8_t> bytes) {
            encoded.bytes.assign(bytes.begin(), bytes.end());
        });
    return encoded;
}

/// The target folder, opened before anything is read; made first with --parents.
FileDescriptor openFolder(const TExportCommand& command) {
    if (command.parents && !command.folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(command.folder, ec);
        if (ec)
            throw EExportStart("cannot make the folder \"" + command.folder +
                               "\": " + ec.message());
    }
    FileDescriptor target;
    try {
        target = openTargetFolder(command.folder);
    } catch (const EFCreateError& e) {
        throw EExportStart(e.message());
    }
    // A folder that takes no new file gives every record the same error: said once instead.
    // With --force, files there may still be written over in place.
    if (!command.force && ::faccessat(target.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw EExportStart("cannot write into the folder \"" + command.folder +
                           "\": " + std::strerror(errno));
    return target;
}

/// Why the folder open as `folder` can take no more files, or "" while it can.
std::string folderLost(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) == 0 && st.st_nlink == 0)
        return "it was removed";
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return {};
}

/// The viewer's record set over the database the command names, open, under the viewer's
/// names so the messages are the viewer's; its owner closes it, ends the transaction and then
/// the connection.
struct TSource {
    std::unique_ptr<TComponent> owner = std::make_unique<TComponent>();
    TDataSet* query = nullptr;
    std::string table;
    std::string column;
    std::size_t total = 0;
};

template <class Connection, class Transaction, class Query> auto makeComponents(TSource& source) {
    auto* db = new Connection(source.owner.get());
    db->setName("SQLite3Connection1");
    auto* transaction = new Transaction(source.owner.get());
    transaction->setName("SQLTransaction1");
    transaction->setDatabase(db);
    auto* query = new Query(source.owner.get());
    query->setName("SQLQImageTable");
    query->setDatabase(db);
    query->setTransaction(transaction);
    source.query = query;
    return std::tuple(db, transaction, query);
}

/// Opens the record set; `--table` alone exports the column the viewer would show.
template <class Connection>
void openQuery(TSource& source, Connection& db, const TExportCommand& command,
               const std::string& storedTable) {
    source.table = command.table.value_or(storedTable);
    source.column = command.column.value_or("ImageData");
    if (command.table && !command.column)
        source.column = defaultPictureColumn(readColumns(db, source.table)).value_or(source.column);
    source.query->open();
    source.total = std::size_t(countRows(db, source.table));
}

TSource openFile(const TExportCommand& command) {
    if (!nameTaken(command.database))
        throw EDatabaseError("unable to open database file"); // never made
    TSource source;
    auto [db, transaction, query] =
        makeComponents<TSQLite3Connection, TSQLTransaction, TSQLQuery>(source);
    db->setDatabaseName(literalDatabaseName(command.database));
    // Records are read in order, each once. As stored, rows come one at a time and each
    // picture is written from the bytes its step read, before the next step: read once, never
    // copied. Encoded, its bytes are taken from the step that fetches it, for the workers, and
    // kept no longer than a few packets (pictures larger than a tenth of that are read when
    // asked for).
    if (command.format == TExportCommand::Format::AsStored)
        query->setLendFetchedBlobs(true);
    else
        query->setKeepFetchedBlobs(true);
    query->setBlobBudget(kExportBlobBudget);
    query->setSQL({command.table ? "Select * from " + sqlIdentifier(*command.table, true)
                                 : std::string("Select * from tblImageData")});
    transaction->start();
    openQuery(source, *db, command, "tblImageData");
    return source;
}

TSource openServer(const TExportCommand& command) {
    TSource source;
    auto [db, transaction, query] = makeComponents<TPQConnection, TPQTransaction, TPQQuery>(source);
    db->setDatabaseName(command.database);
    query->setBlobBudget(kExportBlobBudget);
    query->setSQL({"Select * from tblImageData"});
    if (command.table)
        query->setTableName(*command.table);
    transaction->start();
    // The stored query names the table without quotes, which the server folds to lower case.
    openQuery(source, *db, command, "tblimagedata");
    return source;
}

} // namespace

TExportSummary exportPictures(const TExportCommand& command, const TExportReport& report) {
    std::optional<TNamePattern> pattern;
    if (command.name) {
        std::string error;
        pattern = TNamePattern::parse(*command.name, error);
        if (!pattern)
            throw EExportStart("option --name: " + error);
    }
    // Every file goes into the folder opened here, whatever happens to its path meanwhile.
    const FileDescriptor target = openFolder(command);
    const bool folderTookFiles = ::faccessat(target.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;

    TSource source =
        command.server || isServerUri(command.database) ? openServer(command) : openFile(command);
    TDataSet& query = *source.query;
    const std::string& table = source.table;
    TExportSummary summary;
    const TField& field = query.fieldByName(source.column);
    if (!field.isBlob())
        throw EDatabaseError("SQLQImageTable : Field \"" + field.fieldName() +
                             "\" holds no pictures: it is no BLOB or TEXT column");
    std::vector<const TField*> nameFields;
    if (pattern)
        for (const std::string& name : pattern->columns()) {
            const TField* f = query.findField(name);
            if (!f)
                throw EExportStart("option --name: " + table + " has no column \"" + name + "\"");
            nameFields.push_back(f);
        }
    summary.total = source.total;

    // The database itself is never written over, whatever name it has in the folder.
    const std::optional<FileIdentity> database = FileIdentity::of(command.database);
    if (!pattern)
        removeStaleTemporaryFiles(target.get(), exportName);
    const std::string folder = command.folder.empty() || command.folder.back() == '/'
                                   ? command.folder
                                   : command.folder + "/";
    const auto replace =
        command.force ? ExclusiveFile::Replace::Existing : ExclusiveFile::Replace::Never;
    NamedFiles files(target.get(), folder, database, replace);
    auto fail = [&](int number, const Exception& e) {
        ++summary.failed;
        if (summary.stopped.empty() && folderTookFiles && e.kind() != "EFileExists")
            summary.stopped = folderLost(target.get());
        if (!summary.stopped.empty() || !report.error)
            return; // said once, by the caller
        report.error(number, e.kind() == "EFileExists" ? e.message() + " (--force replaces it)"
                                                       : e.message());
    };
    FileBatch batch([&](std::uint64_t number, const Exception* error) {
        if (error)
            fail(int(number), *error);
        else
            ++summary.written;
    });

    /// The file name of record `number`, relative to the folder; throws when it is refused.
    auto fileName = [&](int number, const std::string& extension) -> std::string {
        if (!pattern)
            return std::to_string(number) + "." + extension;
        return pattern->fileName(number, extension, [&](std::size_t column) {
            const TField& f = *nameFields[column];
            return nameText(query.resolve(query.value(f), f));
        });
    };

    // Decoding and encoding run on workers, as many as there are cores (at most 8); the files
    // are named and written here, in record order, so the output is that of one worker.
    using Format = TExportCommand::Format;
    const std::size_t workers =
        command.format == Format::AsStored
            ? 0
            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::deque<Job> inFlight;
    auto write = [&](Job& job) {
        try {
            const Encoded encoded = job.result.valid() ? job.result.get() : Encoded{true, true, {}};
            if (!encoded.recognised) {
                ++summary.unrecognised;
                return;
            }
            if (pattern) // record numbers do not collide
                files.claim(job.name, job.number);
            std::unique_ptr<ExclusiveFile> out = files.open(job.name);
            batch.add(std::move(out),
                      encoded.asStored ? job.file : std::span<const std::uint8_t>(encoded.bytes),
                      job.number);
        } catch (const Exception& e) {
            fail(job.number, e);
        }
    };
    auto drain = [&](std::size_t keep) {
        for (; inFlight.size() > keep; inFlight.pop_front())
            write(inFlight.front());
    };

    try {
        for (; !query.eof() && summary.stopped.empty(); query.next()) {
            ++summary.records;
            const int number = query.recNo();
            // Bytes lent (as stored only, so without workers) are written in this turn, before
            // the next move ends them.
            const std::optional<std::span<const std::uint8_t>> lent = query.lentBlob(field);
            std::unique_ptr<TBlobStream> stream = lent ? nullptr : query.createBlobStream(field);
            if (!lent && !stream) {
                ++summary.nulls;
            } else if ((lent ? lent->size() : stream->size()) == 0) {
                ++summary.empty;
            } else {
                const FoundPicture found = lent ? findPicture(*lent) : findPicture(stream->data());
                try {
                    if (!found.format) {
                        ++summary.unrecognised;
                    } else {
                        const std::string extension =
                            command.format == Format::Jpeg ? "jpg"
                            : command.format == Format::Png
                                ? "png"
                                : usualExtension(*found.format, found.file);
                        Job job{number, fileName(number, extension), found.data, found.file, {}};
                        if (workers > 0)
                            job.result = std::async(std::launch::async, encodePictureAs, job.data,
                                                    found.format, command.format);
                        inFlight.push_back(std::move(job));
                        drain(workers);
                    }
                } catch (const Exception& e) {
                    fail(number, e);
                }
            }
            if (report.progress)
                report.progress(summary);
        }
    } catch (...) {
        drain(0);
        batch.flush(); // what was read so far is good
        throw;
    }
    drain(0);
    batch.flush();
    // Temporary files of the names written that killed runs left, folder by folder.
    files.removeStaleTemporaries();
    if (!summary.stopped.empty())
        summary.stopped =
            "cannot write into the folder \"" + command.folder + "\" any more: " + summary.stopped;
    return summary;
}

void keepFreedPictureMemory() {
    // Every allocation up to the largest the heap serves comes from the heap, whose top is
    // given back only beyond what a few packets of pictures hold.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, int(4 * kExportBlobBudget));
}

} // namespace blobview
