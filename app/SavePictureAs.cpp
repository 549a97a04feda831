/*
 * Saves the picture on view under a name and format chosen in a dialog. The chosen name filter
 * decides the format: the picture's own kind writes the stored bytes, any other takes the pixels
 * from fullPixels and encodes them. The result reaches the disk through ExclusiveFile.
 */
#include "app/SavePictureAs.h"

#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "view/DBImage.h"
#include "view/PictureClipboard.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImageWriter>
#include <string>

namespace blobview {

namespace {

// The picture's pixels at full size, turned as the view shows them.
QImage fullPixels(const TDBImage& view, const TPicture& picture) {
    // Goes through the clipboard's conversion, passing on whether the view applies the
    // orientation.
    const auto data = pictureMimeData(&picture, view.applyOrientation() ? TOrientationUse::Apply
                                                                        : TOrientationUse::Ignore);
    // Without data the result is a null image, which pngOf then fails to write and reports as an
    // error.
    return data ? qvariant_cast<QImage>(data->imageData()) : QImage();
}

TPictureBytes pngOf(const QImage& image) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw EInvalidGraphicOperation("Cannot encode the picture as PNG");
    return TPictureBytes(encoded.begin(), encoded.end());
}

} // namespace

void savePictureAs(TDBImage& view, int recordNumber, std::optional<FileIdentity> keepOut) {
    const TPicture* picture = view.picture();
    if (!picture)
        return;
    // `extensions` is a list separated by semicolons, and the first entry is used: "jpg;jpeg"
    // would give "jpg".
    const QString own = QString::fromLatin1(picture->format().extensions).section(';', 0, 0);
    const QString original = "Original (*." + own + ")";
    const QString png = "PNG (*.png)";
    const QString jpeg = "JPEG (*.jpg *.jpeg)";

    QFileDialog dialog(view.window(), "Save picture as...");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({original, png, jpeg});
    dialog.selectFile(QString::number(recordNumber) + "." + own);
    // Keeps the suffix added to a bare name in step with the filter. The strings captured by
    // reference are declared before the dialog and so outlive it.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(filter == png ? "png" : filter == jpeg ? "jpg" : own);
    });
    // The signal comes only when a filter is selected, so the initial "Original" needs its suffix
    // set here.
    dialog.setDefaultSuffix(own);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    picture = view.picture(); // the one shown now: the view may have replaced it meanwhile
    if (!picture)
        return;
    const std::string path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    const QString filter = dialog.selectedNameFilter();
    const TPictureKind kind = filter == png    ? TPictureKind::Png
                              : filter == jpeg ? TPictureKind::Jpeg
                                               : picture->format().kind;

    ExclusiveFile file(path, keepOut);
    // Also true when PNG or JPEG is picked for a picture already of that kind. The bytes are then
    // copied without encoding again, so the view's orientation is not worked into them.
    if (kind == picture->format().kind) {
        const auto source = picture->sourceBytes();
        file.commit(source);
    } else if (kind == TPictureKind::Png) {
        file.commit(pngOf(fullPixels(view, *picture)));
    } else {
        // Only JPEG gets here: `kind` is Png, Jpeg or the picture's own, and the other two are
        // handled above.
        file.commit(encodeJpeg(fullPixels(view, *picture)));
    }
}

} // namespace blobview
