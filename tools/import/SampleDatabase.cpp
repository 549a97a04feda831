/*
 * Builds a sample image database from pictures drawn in memory. A list of recipes says, row by
 * row, which drawing and encoder to use and whether an extension header goes in front; a recipe
 * with a picture is drawn, encoded, wrapped and checked through the viewer's loading before its
 * row is kept. A recipe's place in the list is its record number, which is also painted into the
 * picture. The rows are all made before the database is opened, then appended in order and
 * committed once.
 */
#include "tools/import/SampleDatabase.h"

#include "core/Errors.h"
#include "picture/PictureFormat.h"
#include "tools/import/CreatedFile.h"
#include "tools/import/ImageDatabase.h"
#include "tools/import/PictureFile.h"
#include "tools/import/SamplePictures.h"
#include "tools/picturewriters/CursorFile.h"
#include "tools/picturewriters/GifEncoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <functional>
#include <memory>

namespace blobview {

namespace {

const QSize kSceneSize(640, 480);
const QSize kPhotoSize(800, 600);
const QSize kLargePhotoSize(6000, 4000);

TPictureBytes toBytes(const QByteArray& bytes) {
    return TPictureBytes(bytes.begin(), bytes.end());
}

/// Encodes with Qt's writer for `qtFormat`; `quality` and `compression` as Qt's writers take
/// them (-1 and 0: the writer's defaults).
TPictureBytes encodeWithQt(const QImage& image, const char* qtFormat, int compression = 0) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat);
    if (compression)
        writer.setCompression(compression);
    if (!writer.write(image))
        throw EInvalidGraphicOperation(std::string("cannot write a ") + qtFormat +
                                       " picture: " + writer.errorString().toStdString() +
                                       " (Qt's image format plugins may be missing)");
    return toBytes(bytes);
}

TPictureBytes nonEmpty(const QByteArray& bytes, const char* what) {
    // An empty result counts as a failed encoding, so that it cannot pass on as a picture of no
    // bytes.
    if (bytes.isEmpty())
        throw EInvalidGraphicOperation(std::string("cannot write a ") + what + " picture");
    return toBytes(bytes);
}

QString captionFor(TPictureKind kind, const char* header, const char* note) {
    QString caption = QString::fromUtf8(pictureFormat(kind).name);
    if (note)
        caption += QStringLiteral(" ") + QString::fromUtf8(note);
    if (header)
        caption += QStringLiteral(" behind the header \"%1\"").arg(QString::fromUtf8(header));
    return caption;
}

/// An arrow cursor with the record number below its tip; the tip is the hot spot.
QImage drawCursor(int record) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::white);
    // The first corner is the tip; the hot spot 1, 1 given to encodeCursor() in recipes() must
    // stay the same point.
    painter.drawPolygon(
        QPolygonF({{1, 1}, {1, 30}, {9, 23}, {15, 35}, {20, 33}, {14, 21}, {25, 21}}));
    drawRecordNumber(painter, QRectF(12, 26, 52, 38), record);
    return image;
}

/// A square icon with rounded, transparent corners.
QImage drawIcon(int record, int side) {
    const QImage scene = drawScene(record, QSize(side, side), TSceneStyle::Shaded, {});
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The scene serves as a texture, so the rounded rectangle cuts it out and the corners stay
    // transparent; at side 128 their radius is about 23 pixels.
    painter.setBrush(QBrush(scene));
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);
    return image;
}

// One row of the sample. With `picture` set, `kind` must be set too, since makeSampleRecords()
// reads it unchecked, and `rawField` is ignored; without `picture` only `rawField` counts.
struct Recipe {
    std::optional<TPictureKind> kind; ///< the format the field holds; none for no picture
    const char* header;               ///< extension header text, or null for a plain file
    std::function<TPictureBytes(int record, const QString& caption)> picture; ///< null: no picture
    std::optional<TPictureBytes>
        rawField;               ///< the field as it stands, for the fields without a picture
    const char* note = nullptr; ///< what else the caption says
};

TPictureBytes scene(int record, const QString& caption, const char* qtFormat,
                    TSceneStyle style = TSceneStyle::Shaded, QSize size = kSceneSize) {
    return encodeWithQt(drawScene(record, size, style, caption), qtFormat);
}

// Order matters: an entry's position becomes its record number, so inserting one renumbers the
// rows after it and changes the colours of their scenes.
std::vector<Recipe> recipes() {
    using K = TPictureKind;
    const auto png = [](int r, const QString& c) { return scene(r, c, "png"); };
    // XPM is text with a colour table, so a flat, smaller scene keeps the field short; at 240
    // pixels high it still gets its caption, which needs 200.
    const auto xpm = [](int r, const QString& c) {
        return scene(r, c, "xpm", TSceneStyle::Flat, QSize(320, 240));
    };
    const auto bmp = [](int r, const QString& c) { return scene(r, c, "bmp"); };
    // The flat style keeps the colours few, so that little is lost when they are forced into a
    // palette of at most 256.
    const auto bmpIndexed = [](int r, const QString& c) {
        const QImage image = drawScene(r, kSceneSize, TSceneStyle::Flat, c);
        return encodeWithQt(image.convertToFormat(QImage::Format_Indexed8), "bmp");
    };
    const auto jpeg = [](int r, const QString& c) { return scene(r, c, "jpeg"); };
    const auto tiff = [](int r, const QString& c) {
        return encodeWithQt(drawScene(r, kSceneSize, TSceneStyle::Shaded, c), "tiff", 1 /* LZW */);
    };
    const auto gif = [](int r, const QString& c) {
        // GIF holds at most 256 colours: Qt reduces the gradients, dithered.
        const QImage image = drawScene(r, kSceneSize, TSceneStyle::Shaded, c);
        return toBytes(
            encodeGif(image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither)));
    };
    const auto ppm = [](int r, const QString& c) { return scene(r, c, "ppm"); };
    const auto webp = [](int r, const QString& c) { return scene(r, c, "webp"); };
    const auto photo = [](int r, const QString&) {
        return encodeWithQt(drawLandscape(r, kPhotoSize, unsigned(r)), "jpeg");
    };
    const auto cursor = [](int r, const QString&) {
        return nonEmpty(encodeCursor(drawCursor(r), 1, 1), "Windows cursor");
    };
    const auto icon = [](int r, const QString&) { return encodeWithQt(drawIcon(r, 128), "ico"); };
    const auto icns = [](int r, const QString&) { return encodeWithQt(drawIcon(r, 128), "icns"); };
    // The fixed seed keeps the landscape the same wherever this row stands in the list; only the
    // painted number follows the record.
    const auto largePhoto = [](int r, const QString&) {
        return encodeWithQt(drawLandscape(r, kLargePhotoSize, 6000), "jpeg");
    };
    const auto transparent = [](int r, const QString& c) {
        return encodeWithQt(drawScene(r, kSceneSize, TSceneStyle::Transparent, c), "png");
    };
    const auto grey = [](int r, const QString&) {
        return encodeWithQt(
            drawLandscape(r, kPhotoSize, unsigned(r)).convertToFormat(QImage::Format_Grayscale8),
            "jpeg");
    };
    const std::string unrecognised = "This picture field holds text, not a picture.";

    // In the fourth member, {} leaves the optional unset and gives NULL, while TPictureBytes{}
    // sets it to an empty vector and gives a field of zero bytes. The two must not be exchanged.
    return {
        {K::Jpeg, nullptr, photo, {}}, // shown at start-up, so an ordinary picture
        {K::Png, nullptr, png, {}},
        {K::Xpm, nullptr, xpm, {}},
        {K::Bmp, nullptr, bmp, {}},
        {K::Cursor, "cur", cursor, {}},
        {K::Icon, "ico", icon, {}},
        {K::Icns, "icns", icns, {}},
        {K::Tiff, nullptr, tiff, {}},
        {K::Gif, nullptr, gif, {}},
        {K::Pnm, nullptr, ppm, {}},
        {{}, nullptr, nullptr, {}}, // NULL
        {K::Png, "png", png, {}},
        {K::Xpm, "xpm", xpm, {}},
        {K::Bmp, "bmp", bmpIndexed, {}},
        {K::Jpeg, "jpg", jpeg, {}},
        {K::Tiff, "tiff", tiff, {}},
        {K::Gif, "gif", gif, {}},
        {K::Pnm, "ppm", ppm, {}},
        {{}, nullptr, nullptr, TPictureBytes{}}, // zero bytes
        {{}, nullptr, nullptr, TPictureBytes(unrecognised.begin(), unrecognised.end())},
        {K::Jpeg, nullptr, largePhoto, {}},
        {K::Png, nullptr, transparent, {}, "with transparency"},
        {K::Jpeg, nullptr, grey, {}},
        {K::Jpeg, ".JPG", jpeg, {}}, // the header's letter case and leading "." do not matter
        {K::Tiff, "tif", tiff, {}},
        {K::Jpeg, "jfif", jpeg, {}},
        {K::Webp, nullptr, webp, {}},
        {K::Webp, "webp", webp, {}},
        {K::Gif, nullptr, gif, {}},
        {K::Jpeg, nullptr, photo, {}},
    };
}

} // namespace

std::vector<TSampleRecord> makeSampleRecords() {
    std::vector<TSampleRecord> records;
    int record = 0;
    for (const Recipe& recipe : recipes()) {
        ++record;
        // The row gets no image type here, and the viewer check is skipped, since there is no
        // picture to decode.
        if (!recipe.picture) {
            records.push_back({std::nullopt, recipe.rawField});
            continue;
        }
        const TPictureFormat& format = pictureFormat(*recipe.kind);
        const TPictureBytes picture =
            recipe.picture(record, captionFor(*recipe.kind, recipe.header, recipe.note));
        // The header text goes in as the recipe spells it, so ".JPG" keeps its dot and capitals,
        // unlike the lower-case extension makePictureField() writes.
        TPictureBytes field = recipe.header ? withExtensionHeader(recipe.header, picture) : picture;
        auto blob = std::make_shared<const TPictureBytes>(std::move(field));
        // Checks the wrapped bytes, not the bare picture; a failure throws and ends the whole
        // sample.
        checkPictureField("sample record " + std::to_string(record), format, blob);
        records.push_back({format.order, *blob});
    }
    return records;
}

void writeSampleDatabase(const std::filesystem::path& path) {
    // Claims the file before the drawing starts, so an existing file is reported without waiting
    // for the pictures.
    TCreatedFile created = TCreatedFile::createNew(path);
    const std::vector<TSampleRecord> records = makeSampleRecords();
    {
        // The inner block destroys the database object before keep(), so the file is kept only
        // after the commit has succeeded. On an exception keep() is not reached.
        TImageDatabase db(path);
        for (const TSampleRecord& record : records) {
            // An unset optional stands for NULL and a set one of length 0 for an empty field. The
            // span only points into the record, which outlives the call.
            std::optional<std::span<const std::uint8_t>> data;
            if (record.imageData)
                data = std::span<const std::uint8_t>(*record.imageData);
            db.append(record.imageType, data);
        }
        db.commit();
    }
    created.keep();
}

} // namespace blobview
