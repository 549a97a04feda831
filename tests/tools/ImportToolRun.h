#pragma once

#include "support/FixtureDatabase.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

namespace tooltest {

/// What one run of a real tool gave.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

/// Runs the program with `arguments` in the folder `workingDirectory` (default: the current
/// one); optionally under a pseudo-terminal (through script(1)) so that standard error is a
/// terminal.
ToolRun runTool(const QString& program, const QStringList& arguments,
                const std::filesystem::path& workingDirectory = {}, bool onTerminal = false);

/// runTool for blobview-import.
ToolRun runImport(const QStringList& arguments, const std::filesystem::path& workingDirectory = {},
                  bool onTerminal = false);

/// Every row of tblImageData in key order.
std::vector<fixtures::ImageRow> readImageRows(const std::filesystem::path& database);

} // namespace tooltest
