#include "support/FixtureProgram.h"

#include <QProcess>
#include <QStandardPaths>

namespace fixtures {

bool runProgram(const QString& program, const QStringList& arguments,
                const std::filesystem::path& folder) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    QProcess process;
    if (!folder.empty())
        process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.start(path, arguments);
    // A generous bound that only a hung program reaches; a slow machine passes.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace fixtures
