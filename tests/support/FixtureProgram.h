#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

namespace fixtures {

/// Runs `program` (looked up on the PATH) with `arguments` in `folder` (the current folder when
/// empty). Whether it could be started and ended by itself with status 0.
bool runProgram(const QString& program, const QStringList& arguments,
                const std::filesystem::path& folder = {});

} // namespace fixtures
