#pragma once

#include "core/Errors.h"
#include "tools/export/ExportCommand.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace blobview {

/// What an export run did, record by record.
struct TExportSummary {
    std::size_t records = 0;      ///< records read
    std::size_t total = 0;        ///< rows the table holds, for the progress
    std::size_t written = 0;      ///< pictures written
    std::size_t nulls = 0;        ///< skipped: NULL
    std::size_t empty = 0;        ///< skipped: zero bytes
    std::size_t unrecognised = 0; ///< skipped: no known format (or, with --jpeg, undecodable)
    std::size_t failed = 0;       ///< pictures that could not be written
    /// Why the run stopped part way (the folder can take no more files); empty when it went
    /// through.
    std::string stopped;
};

/// The run cannot start: the folder is missing (without --parents), no folder or cannot take
/// files, or --name names no column. Nothing was read or written.
class EExportStart : public Exception {
public:
    explicit EExportStart(std::string message) : Exception("EExportStart", std::move(message)) {}
};

struct TExportReport {
    /// After each record.
    std::function<void(const TExportSummary&)> progress;
    /// A picture that could not be written: its record number and why.
    std::function<void(int recordNumber, const std::string& message)> error;
};

/// Writes the picture of every record into the command's folder. Reads through the viewer's
/// record set (the same query and fields; as stored, rows one at a time, each picture written
/// from the bytes its row's step read) inside a transaction that is rolled back; the database
/// is never written, nor made when missing. The folder is opened once, before the
/// database, and every file written into that folder; temporary files that runs killed part way
/// left there are removed. The files are made durable in batches (see FileBatch). Errors
/// opening the folder (EExportStart), the database or the record set (EDatabaseError) travel
/// out; an error writing one picture is reported, counted and the run goes on, unless the
/// folder can take no more files: then the run stops, with `stopped` saying why. Without
/// --force a file that has the name when the picture is put in place stays.
TExportSummary exportPictures(const TExportCommand& command, const TExportReport& report);

/// Has the allocator keep the memory of pictures written for the next ones, rather than give
/// it back to the system to be faulted in again page by page: an export allocates and frees a
/// picture's worth for every record. For the process that exports, once, before it starts.
void keepFreedPictureMemory();

} // namespace blobview
