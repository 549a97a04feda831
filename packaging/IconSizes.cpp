// Writes each image of the application's icon file as a PNG in the layout of an icon theme
// (SIZExSIZE/apps/NAME.png), for installing into the hicolor theme. Run at build time.
// Usage: blobview-iconsizes ICONFILE OUTDIR NAME SIZE...
// Fails when the icon file lacks one of the sizes, so the install rules cannot go stale.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>
#include <map>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ICONFILE OUTDIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv); // for Qt's image plugins
    const QString iconFile = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);

    QImageReader reader(iconFile, "ico");
    reader.setDecideFormatFromContent(false);
    std::map<int, QImage> bySize;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (!image.isNull() && image.width() == image.height())
            bySize.emplace(image.width(), image);
    }

    int status = 0;
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const auto found = bySize.find(size);
        if (found == bySize.end()) {
            std::fprintf(stderr, "%s: no %dx%d image in %s\n", argv[0], size, size, argv[1]);
            status = 1;
            continue;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = folder + "/" + name + ".png";
        if (!QDir().mkpath(folder) || !found->second.save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            status = 1;
        }
    }
    return status;
}
