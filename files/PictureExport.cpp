/*
 * Chooses the bytes a picture is saved as and puts them into an exclusively held file.
 * savePictureToFile takes hold of the file and passes it to savePicture, which gives encodePicture
 * a callback that commits. Nothing is committed until the bytes are complete, so a refused or
 * failed conversion throws before the file's content is touched.
 */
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
    // A kind not listed above is refused, so a new raster kind must be added there before it can
    // be exported as JPEG.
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
    encodePicture(picture, extension,
                  [&file](std::span<const std::uint8_t> bytes) { file.commit(bytes); });
}

void encodePicture(const TPicture* picture, std::string_view extension,
                   const std::function<void(std::span<const std::uint8_t>)>& use) {
    std::string ext = lowerAscii(extension);
    // ".JPG" and "jpg" both end up as "jpg".
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);

    if (!picture) {
        use({}); // an empty view gives an empty file
        return;
    }
    const TPictureFormat* target = findFormatByExtension(ext);
    const TPictureFormat& source = picture->format();
    // Tested before the JPEG branch, so a JPEG saved as JPEG is not encoded a second time and
    // loses no quality.
    if (target && target->kind == source.kind) {
        use(picture->sourceBytes()); // the stored bytes, unchanged
    } else if (target && target->kind == TPictureKind::Jpeg && encodableAsJpeg(source.kind)) {
        TPictureBytes encoded = encodeJpeg(picture->raster());
        use(encoded);
    } else {
        throw EInvalidGraphicOperation(
            formatMessage("TODO: Conversion for vector or icon images of format \"%s\" to \"%s\"!",
                          {source.extensions, ext}));
    }
}

} // namespace blobview
