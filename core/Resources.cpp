/*
 * Finds a compiled-in resource by walking the files directly under one folder and comparing names.
 */
#include "core/Resources.h"

#include "core/Text.h"

#include <QDirIterator>
#include <QFile>

namespace blobview {

std::optional<QByteArray> findResource(std::string_view name) {
    QDirIterator it(QStringLiteral(":/blobview"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (sameText(it.fileName().toStdString(), name)) {
            QFile file(it.filePath());
            // A match that cannot be opened does not end the search; the walk goes on.
            if (file.open(QIODevice::ReadOnly))
                return file.readAll();
        }
    }
    return std::nullopt;
}

} // namespace blobview
