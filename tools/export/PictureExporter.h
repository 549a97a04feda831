#pragma once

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
};

struct TExportReport {
    /// After each record.
    std::function<void(const TExportSummary&)> progress;
    /// A picture that could not be written: its record number and why.
    std::function<void(int recordNumber, const std::string& message)> error;
};

/// Writes the picture of every record into the command's folder. Reads through the viewer's
/// record set (the same query, packets and fields) inside a transaction that is rolled back;
/// the database is never written, nor made when missing. The folder is opened once, and every
/// file written into that folder; temporary files that runs killed part way left there are
/// removed first. Errors opening the database, the record set (EDatabaseError) or the folder
/// (EFCreateError) travel out; an error writing one picture is reported, counted and the run
/// goes on. Without --force a file that has the name when the picture is put in place stays.
TExportSummary exportPictures(const TExportCommand& command, const TExportReport& report);

} // namespace blobview
