#include "files/PictureExport.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "files/ExclusiveFile.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "picture/PictureFormat.h"

namespace blobview {

namespace {

bool encodableAsJpeg(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Png:
    case TPictureKind::Xpm:
    case TPictureKind::Bmp:
    case TPictureKind::Tiff:
    case TPictureKind::Gif:
    case TPictureKind::Pnm:
    case TPictureKind::Webp:
    case TPictureKind::Heif:
    case TPictureKind::Avif:
    case TPictureKind::Jxl:
        return true;
    default:
        return false;
    }
}

} // namespace

void savePictureToFile(const TPicture* picture, const std::string& fileName,
                       std::string_view extension, std::optional<FileIdentity> keepOut) {
    ExclusiveFile file(fileName, keepOut);
    file.removeStaleTemporaries();
    savePicture(picture, extension, file);
}

void savePicture(const TPicture* picture, std::string_view extension, ExclusiveFile& file) {
    std::string ext = lowerAscii(extension);
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);

    if (!picture) {
        file.commit({}); // an empty view gives an empty file
        return;
    }
    const TPictureFormat* target = findFormatByExtension(ext);
    const TPictureFormat& source = picture->format();
    if (target && target->kind == source.kind) {
        file.commit(picture->sourceBytes()); // the stored bytes, unchanged
    } else if (target && target->kind == TPictureKind::Jpeg && encodableAsJpeg(source.kind)) {
        TPictureBytes encoded = encodeJpeg(picture->raster());
        file.commit(encoded);
    } else {
        throw EInvalidGraphicOperation(
            formatMessage("TODO: Conversion for vector or icon images of format \"%s\" to \"%s\"!",
                          {source.extensions, ext}));
    }
}

} // namespace blobview
