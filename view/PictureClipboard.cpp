/*
 * Offers a picture to other programs in two forms at once: decoded pixels, and the stored bytes
 * for those that know the format. copyPicture takes the picture and the orientation setting from
 * the view, pictureMimeData builds the data, and the clipboard takes it over. The picture itself
 * is only read.
 */
#include "view/PictureClipboard.h"

#include "picture/Picture.h"
#include "picture/PictureField.h"
#include "view/DBImage.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>

namespace blobview {

const char* pictureMimeType(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Png:
        return "image/png";
    case TPictureKind::Xpm:
        return "image/x-xpixmap";
    case TPictureKind::Bmp:
        return "image/bmp";
    case TPictureKind::Cursor:
        return "image/x-win-bitmap";
    case TPictureKind::Icon:
        return "image/vnd.microsoft.icon";
    case TPictureKind::Icns:
        return "image/x-icns";
    case TPictureKind::Jpeg:
        return "image/jpeg";
    case TPictureKind::Tiff:
        return "image/tiff";
    case TPictureKind::Gif:
        return "image/gif";
    case TPictureKind::Pnm:
        return "image/x-portable-anymap";
    case TPictureKind::Webp:
        return "image/webp";
    }
    // Reached only by a value outside the cases above; without a default, compilers can warn of a
    // kind that has no case.
    return "application/octet-stream";
}

// `use` matters only when the picture is decoded again below; otherwise the raster is taken turned
// as it already is.
std::unique_ptr<QMimeData> pictureMimeData(const TPicture* picture, TOrientationUse use) {
    if (!picture)
        return nullptr;
    const auto source = picture->sourceBytes();
    QImage pixels = picture->raster();
    if (pixels.size() != picture->size()) {
        // Decoded at a reduced scale for the view: the copy gets every pixel.
        const auto full = loadPictureField(
            std::make_shared<const TPictureBytes>(source.begin(), source.end()), {}, {}, use);
        // If the second decode yields nothing, the reduced pixels are copied instead.
        if (full)
            pixels = full->raster();
    }
    auto data = std::make_unique<QMimeData>();
    data->setImageData(pixels);
    // QByteArray copies the bytes here, so the data stays valid after the picture is gone.
    data->setData(
        QString::fromLatin1(pictureMimeType(picture->format().kind)),
        QByteArray(reinterpret_cast<const char*>(source.data()), qsizetype(source.size())));
    return data;
}

void copyPicture(const TDBImage& view) {
    const TOrientationUse use =
        view.applyOrientation() ? TOrientationUse::Apply : TOrientationUse::Ignore;
    // With no picture, what the clipboard held before stays there.
    if (auto data = pictureMimeData(view.picture(), use))
        QGuiApplication::clipboard()->setMimeData(data.release()); // the clipboard owns it
}

} // namespace blobview
