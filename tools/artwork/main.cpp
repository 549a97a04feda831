// Writes the navigator glyphs (PNG) and the application icon (icon file) into a resource
// folder: the repository's resources/ unless another folder is given.
//
//     blobview-artwork [FOLDER]
//     blobview-artwork --preview SHEET.png   the glyphs enlarged 8 times and the icon sizes

#include "Glyphs.h"
#include "IconFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "blobview-artwork: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// A contact sheet for judging the artwork by eye: each glyph enlarged without smoothing, on a
// checkerboard so that transparency shows, above the icon at all its sizes.
QImage previewSheet() {
    const int zoom = 8;
    const auto glyphs = artwork::navigatorGlyphs();
    QImage sheet(int(glyphs.size()) * (16 * zoom + 8) + 8, 16 * zoom + 16 + 256 + 8,
                 QImage::Format_ARGB32);
    QPainter p(&sheet);
    for (int y = 0; y < sheet.height(); y += 8)
        for (int x = 0; x < sheet.width(); x += 8)
            p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(0xcc, 0xcc, 0xcc) : Qt::white);
    int x = 8;
    for (const auto& glyph : glyphs) {
        p.drawImage(QRect(x, 8, 16 * zoom, 16 * zoom), glyph.image);
        x += 16 * zoom + 8;
    }
    x = 8;
    for (int size : {256, 128, 64, 48, 32, 16}) {
        p.drawImage(x, 16 * zoom + 16, artwork::applicationIcon(size));
        x += size + 8;
    }
    return sheet;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // painting into images needs no display
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QStringLiteral("--preview"))
        return previewSheet().save(args.at(2), "PNG") ? 0 : 1;
    const QDir dir(args.size() > 1 ? args.at(1) : QStringLiteral(BLOBVIEW_RESOURCES_DIR));
    if (!dir.exists()) {
        std::fprintf(stderr, "blobview-artwork: no folder %s\n", qPrintable(dir.path()));
        return 1;
    }

    bool ok = true;
    for (const auto& glyph : artwork::navigatorGlyphs()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        glyph.image.save(&buffer, "PNG");
        ok = writeFile(dir.filePath(glyph.resourceName), png) && ok;
    }

    std::vector<QImage> icons;
    for (int size : {256, 128, 64, 48, 32, 16})
        icons.push_back(artwork::applicationIcon(size));
    ok = writeFile(dir.filePath(QStringLiteral("MAINICON")), artwork::icoFile(icons)) && ok;
    return ok ? 0 : 1;
}
