/*
 * Makes large JPEGs for the benchmarks from a computed pixel pattern and keeps them in
 * function-local statics, so that later calls reuse them.
 */
#include "bench/BenchPictures.h"

#include "picture/JpegEncoder.h"

#include <QImage>
#include <QPainter>

namespace blobview::bench {

namespace {

QImage photoRaster() {
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (y * 5 ^ x) & 255, (x * y) & 255);
    }
    return image;
}

} // namespace

const fixtures::Bytes& photo() {
    static const fixtures::Bytes bytes = encodeJpeg(photoRaster());
    return bytes;
}

const std::vector<fixtures::Bytes>& photos(int count) {
    // Only ever grows, so a smaller count later still returns the longer list; growing may move
    // the elements, so references to single photos may not last.
    static std::vector<fixtures::Bytes> made;
    if (static_cast<int>(made.size()) < count) {
        QImage image = photoRaster();
        while (static_cast<int>(made.size()) < count) {
            const int n = static_cast<int>(made.size()) + 1;
            {
                QPainter painter(&image);
                // For n = 8 the hue is 376 % 360 = 16 and the bar starts at x = 160.
                painter.fillRect(0, 0, 400, 200, QColor::fromHsv((n * 47) % 360, 255, 255));
                painter.fillRect(20 * n % 400, 20, 30, 160, Qt::black);
            }
            made.push_back(encodeJpeg(image));
        }
    }
    return made;
}

} // namespace blobview::bench
