// Links the picture library and nothing else of the project, and makes no application object:
// a JPEG and a BMP round trip through the field loader, as a background decoder or a tool would
// use it.
#include "picture/JpegEncoder.h"
#include "picture/PictureField.h"

#include <QBuffer>
#include <QImage>
#include <cstdio>
#include <cstdlib>

using namespace blobview;

namespace {

bool showsRed(const TPictureBytes& file, const char* what) {
    const auto picture = loadPictureField(std::make_shared<const TPictureBytes>(file), {});
    if (!picture || picture->size() != QSize(16, 8)) {
        std::fprintf(stderr, "the %s did not load\n", what);
        return false;
    }
    const QColor c = picture->raster().pixelColor(8, 4);
    if (c.red() < 240 || c.green() > 15 || c.blue() > 15) {
        std::fprintf(stderr, "the %s shows %d,%d,%d\n", what, c.red(), c.green(), c.blue());
        return false;
    }
    return true;
}

} // namespace

int main() {
    QImage red(16, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (!red.save(&buffer, "bmp")) {
        std::fprintf(stderr, "Qt wrote no BMP\n");
        return EXIT_FAILURE;
    }
    const bool ok =
        showsRed(encodeJpeg(red), "JPEG") && showsRed(TPictureBytes(bmp.begin(), bmp.end()), "BMP");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
