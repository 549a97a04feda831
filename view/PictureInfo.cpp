/*
 * Describes the picture in a view and its record as lines of plain text, and shows them in a box.
 * pictureInformation reads the picture first, then the data set if it is active, while the helpers
 * turn orientation, colour and field values into words. showPictureInformation adds only the box,
 * so the text can be had without opening a window.
 */
#include "view/PictureInfo.h"

#include "core/Text.h"
#include "picture/ColourConversion.h"
#include "picture/Orientation.h"
#include "store/DataSet.h"
#include "view/DBImage.h"

#include <QColorSpace>
#include <QMessageBox>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <type_traits>

namespace blobview {

namespace {

// A value longer than this is cut, so the box stays on the screen.
constexpr qsizetype kMaxValueLength = 200;

QString orientationText(TOrientation orientation) {
    switch (orientation) {
    case TOrientation::Normal:
        return "as stored";
    case TOrientation::MirrorHorizontal:
        return "mirrored left to right";
    case TOrientation::Rotate180:
        return "turned half round";
    case TOrientation::MirrorVertical:
        return "mirrored top to bottom";
    case TOrientation::Transpose:
        return "transposed";
    case TOrientation::Rotate90:
        return "turned a quarter clockwise";
    case TOrientation::Transverse:
        return "transversed";
    case TOrientation::Rotate270:
        return "turned a quarter anticlockwise";
    }
    return {};
}

QString colourText(const QImage& raster) {
    // For a 32-bit image this looks at the pixels, so a picture in a colour format whose pixels
    // are all grey is called grey too.
    QString text = raster.isGrayscale() ? "grey" : "RGB";
    if (raster.hasAlphaChannel())
        text += " with alpha";
    // A conversion is noted as text in the image itself and is asked for first; the colour space,
    // named only without such a note, describes the raster as it is now.
    if (const QString profile = raster.text(kColourProfileKey); !profile.isEmpty())
        text += ", converted to sRGB from " + profile;
    else if (raster.colorSpace().isValid())
        text += ", " + raster.colorSpace().description();
    return text;
}

/// Text stored as bytes (a TEXT column) as it is; other bytes by their count.
QString bytesText(const TBlobData& bytes) {
    // Null and empty differ: no buffer gives NULL, a buffer of no bytes gives an empty text.
    if (!bytes)
        return "NULL";
    const QByteArrayView view(reinterpret_cast<const char*>(bytes->data()),
                              qsizetype(bytes->size()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Storing the result in a QString runs the decoder, which must happen before hasError() is
    // asked below.
    const QString text = utf8(view);
    // Valid UTF-8 is not enough to count as text: a zero byte decodes without error but is a
    // control character, so such a value is shown by its count.
    const bool printable = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != '\n' && c != '\t';
    });
    if (utf8.hasError() || !printable)
        return QString("(%1 bytes)").arg(qulonglong(bytes->size()));
    return text;
}

QString valueText(const TFieldValue& value) {
    QString text = std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            // The branch is chosen at compile time for each type the value can hold, so each body
            // need only compile for its own types; a type without a branch of its own falls to the
            // last one.
            if constexpr (std::is_same_v<T, std::monostate>)
                return "NULL";
            else if constexpr (std::is_same_v<T, std::string>)
                return QString::fromStdString(v);
            else if constexpr (std::is_arithmetic_v<T>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, TBlobData>)
                return bytesText(v);
            else
                return "(bytes kept in the table)"; // not read just to be shown here
        },
        value);
    // A line break inside a value would look like the start of another item.
    text.replace('\n', ' ').replace('\r', ' ');
    // A value of 250 characters becomes its first 200 and three dots.
    if (text.size() > kMaxValueLength)
        text = text.left(kMaxValueLength) + "...";
    return text;
}

} // namespace

QString pictureInformation(const TDBImage& view) {
    QStringList lines;
    if (const TPicture* picture = view.picture()) {
        const auto bytes = picture->sourceBytes();
        lines << "Format: " + QString::fromUtf8(picture->format().name)
              << QString("Size: %1 x %2 pixels").arg(picture->width()).arg(picture->height())
              << QString("Bytes: %1").arg(qulonglong(bytes.size()));
        // Read from the stored bytes rather than the raster, which may already have been turned.
        QString orientation = orientationText(pictureOrientation(picture->format().kind, bytes));
        if (!view.applyOrientation())
            orientation += " (shown as stored)";
        lines << "Orientation: " + orientation << "Colour: " + colourText(picture->raster());
    } else {
        lines << "No picture";
    }
    const TDataSet* ds = view.dataSet();
    // Without an active data set the text ends after the lines on the picture.
    if (!ds || !ds->active())
        return lines.join('\n');
    if (const std::string table = ds->tableName(); !table.empty())
        lines << "Pictures: " + QString::fromStdString(table) + "." +
                     QString::fromStdString(view.dataField());
    // A record number of zero or less gets no line. While rows are still to be fetched the count
    // covers only those so far, as in "Record: 3 of 50 fetched".
    if (ds->recNo() > 0)
        lines << QString("Record: %1 of %2%3")
                     .arg(ds->recNo())
                     .arg(ds->recordCount())
                     .arg(ds->allFetched() ? "" : " fetched");
    for (const auto& field : ds->fields()) {
        // Names are compared by sameText, and the picture's own field is skipped before its value
        // is asked for.
        if (sameText(field->fieldName(), view.dataField()))
            continue; // the picture itself
        lines << QString::fromStdString(field->fieldName()) + (field->isKey() ? " (key)" : "") +
                     ": " + valueText(ds->value(*field));
    }
    return lines.join('\n');
}

void showPictureInformation(TDBImage& view) {
    QMessageBox box(view.window());
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle("Picture information");
    box.setTextFormat(Qt::PlainText); // values from the database are never read as markup
    box.setText(pictureInformation(view));
    box.setStandardButtons(QMessageBox::Ok);
    // exec() runs an event loop of its own until the box is closed; the text was built before that
    // and does not follow later changes in the view.
    box.exec();
}

} // namespace blobview
