#include "bench/BenchPictures.h"

#include "picture/JpegEncoder.h"

#include <QImage>

namespace blobview::bench {

const fixtures::Bytes& photo() {
    static const fixtures::Bytes bytes = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 255, (y * 5 ^ x) & 255, (x * y) & 255);
        }
        return encodeJpeg(image);
    }();
    return bytes;
}

} // namespace blobview::bench
