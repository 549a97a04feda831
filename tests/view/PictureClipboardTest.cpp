// What copying a picture offers: the stored bytes under their type and every pixel.

#include "view/PictureClipboard.h"

#include "picture/PictureField.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

using namespace blobview;
using fixtures::Bytes;

namespace {

std::unique_ptr<TPicture> load(const Bytes& field, QSize displaySize = {}) {
    return loadPictureField(std::make_shared<const TPictureBytes>(field), displaySize);
}

QByteArray bytesOf(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

} // namespace

TEST(PictureClipboard, OffersTheStoredBytesAndEveryPixel) {
    QImage translucent(40, 30, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 0, 0, 128));
    const Bytes png = fixtures::qtFile(translucent, "png");
    const auto picture = load(fixtures::withHeader("png", png));
    ASSERT_NE(picture, nullptr);
    const auto data = pictureMimeData(picture.get(), TOrientationUse::Apply);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data("image/png"), bytesOf(png)); // without the extension header
    const QImage pixels = qvariant_cast<QImage>(data->imageData());
    EXPECT_TRUE(pixels.hasAlphaChannel());
    EXPECT_EQ(pixels.pixelColor(5, 5).alpha(), 128);

    // A JPEG the view decoded at a reduced scale: the copy has all of its pixels.
    const Bytes jpeg = fixtures::jpegFile(fixtures::patternImage(2000, 1600));
    const auto reduced = load(jpeg, QSize(639, 480));
    ASSERT_NE(reduced, nullptr);
    ASSERT_LT(reduced->raster().width(), 2000);
    const auto full = pictureMimeData(reduced.get(), TOrientationUse::Apply);
    EXPECT_EQ(qvariant_cast<QImage>(full->imageData()).size(), QSize(2000, 1600));
    EXPECT_EQ(full->data("image/jpeg"), bytesOf(jpeg));

    EXPECT_EQ(pictureMimeData(nullptr, TOrientationUse::Apply), nullptr);
}
