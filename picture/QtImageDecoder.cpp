#include "picture/QtImageDecoder.h"

#include "core/Errors.h"
#include "picture/BmpFile.h"
#include "picture/IcnsFile.h"
#include "picture/IconDirectory.h"
#include "picture/IconFile.h"
#include "picture/PngChunks.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <functional>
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

// Enough for any real icon file, and bounds the work a crafted directory can cause.
constexpr int kMaxIconImages = 256;

/// The largest image; of images equally large, the deepest.
void jumpToLargestImage(QImageReader& reader, std::span<const std::uint8_t> bytes) {
    const int count = std::min(reader.imageCount(), kMaxIconImages);
    int best = -1;
    qint64 bestArea = -1;
    int bestBits = -1;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        const qint64 area = qint64{size.width()} * size.height();
        const int bits = iconImageBits(bytes, i);
        if (size.isValid() && (area > bestArea || (area == bestArea && bits > bestBits))) {
            best = i;
            bestArea = area;
            bestBits = bits;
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

[[noreturn]] void endsEarly(const TPictureFormat& format) {
    throw EInvalidGraphic(std::string("The ") + format.name + " data ends too early");
}

/// Bytes a pixel of the raster the reader will allocate (8 for a 16-bit TIFF), when it tells.
int bytesPerPixel(const QImageReader& reader) {
    const QImage::Format format = reader.imageFormat();
    return format == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(format).bitsPerPixel() / 8;
}

/// The bytes as the reader's device, which stops giving data once the decode is cancelled:
/// the readers have no progress hook of their own, but every one of them reads as it goes.
/// Not for TIFF: libtiff, failing a read in the middle of a directory, goes on to write past
/// its own buffer (AddressSanitizer shows it), so a TIFF is only cancelled before and after.
class CancellableBuffer : public QBuffer {
public:
    CancellableBuffer(const TDecodeContext& context, bool stopsReads)
        : context_(context), stopsReads_(stopsReads) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (stopsReads_ && context_.cancelRequested())
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const TDecodeContext& context_;
    const bool stopsReads_;
};

/// One read with Qt's reader for `format`, named explicitly. Icons and cursors give their
/// largest image, every other file its first. `checkData` runs once the declared size passed, so
/// a picture too large is reported as that even when its data is missing too.
QImage readWithQt(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                  const TDecodeContext& context, const std::function<void()>& checkData = {}) {
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    CancellableBuffer buffer(context, format.kind != TPictureKind::Tiff);
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.qtFormat);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false); // orientation is applied to every format alike, afterwards
    raiseReaderLimit();             // for a program that decodes without an application object

    const bool icon = format.kind == TPictureKind::Icon || format.kind == TPictureKind::Cursor;
    if (icon && reader.imageCount() > 1)
        jumpToLargestImage(reader, bytes);
    // Refuse a huge picture from its header, before the reader allocates anything. A top-down
    // BMP reports a negative height.
    const QSize declared = reader.size();
    const int declaredHeight = std::abs(declared.height());
    if (declared.width() >= 0 &&
        !rasterFits(declared.width(), declaredHeight, bytesPerPixel(reader)))
        throw EInvalidGraphic(rasterTooLargeMessage(declared.width(), declaredHeight));
    // An icon's image may be a PNG: its rows must be within what its image data can inflate to.
    std::span<const std::uint8_t> embedded;
    if (icon)
        embedded = iconImageBytes(bytes, reader.currentImageNumber());
    else if (format.kind == TPictureKind::Icns && bytes.size() > 16)
        embedded = bytes.subspan(16); // the data of the one element (see icnsFileOf)
    if (const auto shortfall = pngDataShortfall(embedded))
        throw EInvalidGraphic(*shortfall);
    if (checkData)
        checkData();

    QImage image;
    const bool read = reader.read(&image) && !image.isNull();
    context.throwIfCancelled();
    if (!read)
        throw EInvalidGraphic(readerError(reader, format));
    if (!rasterFits(image.width(), image.height(), image.depth() / 8))
        throw EInvalidGraphic(rasterTooLargeMessage(image.width(), image.height()));
    if (icon) {
        QImage masked = iconImageWithMask(bytes, reader.currentImageNumber());
        if (masked.size() == image.size())
            image = std::move(masked);
    }
    return image;
}

/// An Apple icon file's largest image. Qt's reader tells no size before decoding, so the sizes
/// come from the file itself; the largest image is handed to the reader alone, and should it
/// fail (a JPEG 2000 image has no reader here), the next largest, up to kMaxIcnsAttempts.
QImage readLargestIcnsImage(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                            const TDecodeContext& context) {
    const std::vector<TIcnsImage> images = icnsImages(bytes);
    if (images.empty())
        return readWithQt(format, bytes, context);
    const std::size_t attempts = std::min(images.size(), kMaxIcnsAttempts);
    for (std::size_t i = 0;; ++i) {
        try {
            return readWithQt(format, icnsFileOf(images[i]), context);
        } catch (const EInvalidGraphic&) {
            if (i + 1 == attempts)
                throw;
        }
    }
}

} // namespace

TDecodedImage decodeWithQt(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                           const TDecodeContext& context) {
    QImage image;
    switch (format.kind) {
    case TPictureKind::Icns:
        image = readLargestIcnsImage(format, bytes, context);
        break;
    case TPictureKind::Bmp: {
        const auto readable = bmpReadableLength(bytes);
        const TPictureBytes rewritten = bmpForReader(bytes, readable.value_or(bytes.size()));
        image = readWithQt(format, rewritten.empty() ? bytes : rewritten, context, [&] {
            if (!readable)
                endsEarly(format);
        });
        widenBmpChannels(bytes, image);
        break;
    }
    default:
        image = readWithQt(format, bytes, context);
        break;
    }
    // Premultiplied pixels would lose the colour of transparent ones on the way to the export.
    if (image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QSize size = image.size();
    return {std::move(image), size, bytes.size()};
}

} // namespace blobview
