// The orientation reader over any bytes, as each container and as a bare Exif block: it reads
// nothing outside its input and gives a value of 1-8. The Exif thumbnail locator alike.
#include "picture/ExifThumbnail.h"
#include "picture/Orientation.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    int sum = static_cast<int>(exifOrientation(bytes));
    for (TPictureKind kind : {TPictureKind::Jpeg, TPictureKind::Png, TPictureKind::Webp,
                              TPictureKind::Tiff, TPictureKind::Bmp})
        sum += static_cast<int>(pictureOrientation(kind, bytes));
    if (sum < 6 || sum > 48)
        std::abort();
    // The Exif thumbnail locator gives a JPEG stream inside the input or nothing.
    const auto thumbnail = exifThumbnailBytes(bytes);
    if (!thumbnail.empty() &&
        (thumbnail.data() < data || thumbnail.data() + thumbnail.size() > data + size ||
         thumbnail[0] != 0xFF || thumbnail[1] != 0xD8))
        std::abort();
    return 0;
}
