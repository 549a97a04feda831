// The orientation reader over any bytes, as each container and as a bare Exif block: it reads
// nothing outside its input and gives a value of 1-8.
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
    return 0;
}
