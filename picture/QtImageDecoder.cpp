#include "picture/QtImageDecoder.h"

#include "core/Errors.h"
#include "picture/PictureStructure.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <algorithm>
#include <mutex>

namespace blobview {

namespace {

/// Qt's reader limit is one setting for the whole process, read by every reader on every
/// thread, so it is never changed around a single read: it is raised once, when the application
/// object is made (before any second thread), to the largest raster the program allows. Each
/// read checks the reported size against our own limit before the reader allocates.
void raiseReaderLimit() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kMaxRasterBytes >> 20); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(raiseReaderLimit)

namespace {

bool isIconKind(TPictureKind kind) {
    return kind == TPictureKind::Icon || kind == TPictureKind::Cursor || kind == TPictureKind::Icns;
}

// Enough for any real icon file, and bounds the work a crafted directory can cause.
constexpr int kMaxIconImages = 256;

void jumpToLargestImage(QImageReader& reader) {
    const int count = std::min(reader.imageCount(), kMaxIconImages);
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        const qint64 area = qint64{size.width()} * size.height();
        if (size.isValid() && area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    reader.jumpToImage(std::max(best, 0));
}

std::string readerError(const QImageReader& reader, const TPictureFormat& format) {
    const QString text = reader.errorString();
    if (!text.isEmpty())
        return text.toStdString();
    return std::string("Cannot read the ") + format.name + " picture";
}

} // namespace

TDecodedImage decodeWithQt(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.qtFormat);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    raiseReaderLimit(); // for a program that decodes without an application object
    // Qt's Apple icon reader allocates the lengths the file declares, already when asked for
    // the image count: they are checked against the data before the reader sees it.
    if (format.kind == TPictureKind::Icns && !icnsIsComplete(bytes))
        throw EInvalidGraphic(std::string("The ") + format.name + " data ends too early");

    if (isIconKind(format.kind) && reader.imageCount() > 1)
        jumpToLargestImage(reader);
    // Refuse a huge picture from its header, before the reader allocates anything.
    const QSize declared = reader.size();
    if (declared.isValid() && !rasterFits(declared.width(), declared.height()))
        throw EInvalidGraphic(rasterTooLargeMessage(declared.width(), declared.height()));

    // Qt's BMP and GIF readers fill a picture whose data ends early instead of failing.
    if ((format.kind == TPictureKind::Bmp && !bmpIsComplete(bytes)) ||
        (format.kind == TPictureKind::Gif && !gifIsComplete(bytes)))
        throw EInvalidGraphic(std::string("The ") + format.name + " data ends too early");

    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw EInvalidGraphic(readerError(reader, format));
    if (!rasterFits(image.width(), image.height()))
        throw EInvalidGraphic(rasterTooLargeMessage(image.width(), image.height()));
    // Premultiplied pixels would lose the colour of transparent ones on the way to the export.
    if (image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QSize size = image.size();
    return {std::move(image), size, bytes.size()};
}

} // namespace blobview
