#include "tools/export/PictureExporter.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/FileBatch.h"
#include "files/FileIdentity.h"
#include "files/FolderInUse.h"
#include "files/PictureExport.h"
#include "files/StoredPicture.h"
#include "files/TargetFolder.h"
#include "files/TemporaryFile.h"
#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "picture/PictureFormat.h"
#include "picture/PngEncoder.h"
#include "store/BlobStream.h"
#include "store/Catalog.h"
#include "store/DatabasePath.h"
#include "store/PgCatalog.h"
#include "store/PgConnection.h"
#include "store/PgConnectionString.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "store/QueryAnalysis.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "tools/export/FileNaming.h"

#include <QSize>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <malloc.h>
#include <map>
#include <memory>
#include <set>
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
    TBlobData data;
    std::size_t headerLength;
    std::future<Encoded> result; ///< none: the bytes as stored
};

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
    // Records are read in order, each once: its bytes are taken from the step that fetches it,
    // and kept no longer than a few packets (pictures larger than a tenth of that are read
    // when asked for).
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
            throw EExportStart(error);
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
    // With --name: the record each name was given to, and the folders made on the way.
    std::map<std::string, int> named;
    std::set<std::string> folders;
    std::map<std::string, std::shared_ptr<const FolderInUse>> subfolders;
    std::map<std::string, std::set<std::string>> namesIn; // for the stale temporaries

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
        std::string name;
        std::size_t columnAt = 0;
        for (const TNamePattern::Part& part : pattern->parts) {
            switch (part.kind) {
            case TNamePattern::Part::Kind::Text:
                name += part.text;
                break;
            case TNamePattern::Part::Kind::Number:
                name += std::to_string(number);
                break;
            case TNamePattern::Part::Kind::Extension:
                name += extension;
                break;
            case TNamePattern::Part::Kind::Column: {
                const TField& f = *nameFields[columnAt++];
                const std::optional<std::string> text = nameText(query.resolve(query.value(f), f));
                if (!text)
                    throw EFCreateError("no file name: column \"" + f.fieldName() + "\" is NULL");
                name += *text;
            }
            }
        }
        if (const std::string why = refusedName(name); !why.empty())
            throw EFCreateError("the file name \"" + name + "\" is refused: " + why);
        return name;
    };
    /// Gives `name` to record `number`, in record order; throws when it collides.
    auto claimName = [&](const std::string& name, int number) {
        if (!pattern)
            return; // record numbers do not collide
        if (const auto [at, added] = named.emplace(name, number); !added)
            throw EFCreateError("the file name \"" + name + "\" was given to record " +
                                std::to_string(at->second) + " already");
        // A name that is a folder of another's, or the other way round, collides as well.
        if (folders.count(name)) {
            named.erase(name);
            throw EFCreateError("the file name \"" + name +
                                "\" is a folder of an earlier record's file");
        }
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string prefix = name.substr(0, slash);
            if (const auto file = named.find(prefix); file != named.end()) {
                const int other = file->second;
                named.erase(name);
                throw EFCreateError("the folder \"" + prefix + "\" of the file name \"" + name +
                                    "\" is the file of record " + std::to_string(other));
            }
        }
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
        if (name.find('/') == std::string::npos)
            namesIn[""].insert(name);
    };
    // Looked at once for all its files.
    const auto targetInUse = std::make_shared<const FolderInUse>(
        FileDescriptor(::fcntl(target.get(), F_DUPFD_CLOEXEC, 0)));
    auto openFile = [&](const std::string& name) {
        const std::size_t slash = name.rfind('/');
        if (slash == std::string::npos)
            return std::make_unique<ExclusiveFile>(targetInUse, name, folder + name, database,
                                                   replace);
        const std::string sub = name.substr(0, slash);
        auto it = subfolders.find(sub);
        if (it == subfolders.end()) {
            if (subfolders.size() >= 256) // each is open: a bounded few at a time
                subfolders.clear();
            it = subfolders
                     .emplace(sub, std::make_shared<const FolderInUse>(
                                       openSubfolder(target.get(), sub, folder + sub)))
                     .first;
        }
        namesIn[sub].insert(name.substr(slash + 1));
        return std::make_unique<ExclusiveFile>(it->second, name.substr(slash + 1), folder + name,
                                               database, replace);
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
            claimName(job.name, job.number);
            std::unique_ptr<ExclusiveFile> out = openFile(job.name);
            if (encoded.asStored)
                batch.add(std::move(out),
                          std::span<const std::uint8_t>(*job.data).subspan(job.headerLength),
                          job.number);
            else
                batch.add(std::move(out), encoded.bytes, job.number);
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
            std::unique_ptr<TBlobStream> stream = query.createBlobStream(field);
            if (!stream) {
                ++summary.nulls;
            } else if (stream->size() == 0) {
                ++summary.empty;
            } else {
                const std::optional<TStoredPicture> stored = storedPicture(stream->data());
                const TPictureFormat* format = stored ? stored->format : nullptr;
                const TBlobData data = stored ? stored->data : stream->data();
                const std::size_t offset = stored ? stored->offset : 0;
                try {
                    if (!format) {
                        ++summary.unrecognised;
                    } else {
                        const std::string extension =
                            command.format == Format::Jpeg ? "jpg"
                            : command.format == Format::Png
                                ? "png"
                                : usualExtension(*format, stored->bytes());
                        Job job{number, fileName(number, extension), data, offset, {}};
                        if (workers > 0)
                            job.result = std::async(std::launch::async, encodePictureAs, job.data,
                                                    format, command.format);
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
    for (const auto& written : namesIn) {
        const std::set<std::string>& names = written.second;
        try {
            const FileDescriptor in =
                openSubfolder(target.get(), written.first, folder + written.first, false);
            removeStaleTemporaryFiles(in.get(), [&names](std::string_view name) {
                return names.count(std::string(name)) > 0;
            });
        } catch (const Exception&) {
            // a folder gone meanwhile has nothing left to clear
        }
    }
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
