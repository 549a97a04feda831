#include "tools/picturewriters/CursorFile.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

namespace blobview {

namespace {

// The icon directory: reserved, type, count; then 16-byte entries.
constexpr int kTypeOffset = 2;
constexpr int kCountOffset = 4;
constexpr int kFirstEntry = 6;
constexpr int kEntryPlanes = 4; // icons: colour planes and bit count; cursors: the hot spot
constexpr int kEntryBitCount = 6;
constexpr quint16 kCursorType = 2;

void set16(QByteArray& bytes, int offset, int value) {
    qToLittleEndian(quint16(value), bytes.data() + offset);
}

} // namespace

QByteArray encodeCursor(const QImage& image, int hotSpotX, int hotSpotY) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image) || bytes.size() < kFirstEntry + 16 ||
        qFromLittleEndian<quint16>(bytes.constData() + kCountOffset) != 1)
        return {};
    set16(bytes, kTypeOffset, kCursorType);
    set16(bytes, kFirstEntry + kEntryPlanes, hotSpotX);
    set16(bytes, kFirstEntry + kEntryBitCount, hotSpotY);
    return bytes;
}

} // namespace blobview
