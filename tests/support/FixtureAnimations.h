#pragma once

#include "support/FixturePictures.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

namespace fixtures {

/// The colours of gifAnimation()'s global table, by index.
inline const QRgb kGifColours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                    qRgb(255, 255, 255)};

/// One image of gifAnimation(): `area` filled with colour `index` (`index` and `transparent`
/// into kGifColours), its graphic control extension's delay (1/100 s) and disposal method.
struct GifFrame {
    QRect area;
    int index = 0;
    int delay = 10;
    int disposal = 1; ///< 0 unspecified, 1 keep, 2 background, 3 previous
    int transparent = -1;
    /// Every 3rd pixel of a row takes the transparent index (when there is one).
    bool holes = false;
};

/// A hand-made GIF89a of a logical screen and frames, with a NETSCAPE2.0 loop count when
/// given. The LZW data starts again at every pixel; a frame of more than 65536 pixels has the
/// data of its first 65536 only.
Bytes gifAnimation(QSize screen, const std::vector<GifFrame>& frames,
                   std::optional<int> loops = std::nullopt);

/// One frame of apngFile(): its pixels (each written by Qt as a PNG of its own), where it
/// stands, its delay (numerator / denominator seconds), dispose op (0 none, 1 background,
/// 2 previous) and blend op (0 source, 1 over).
struct ApngFrame {
    QImage image;
    QPoint at;
    int delayNumerator = 1;
    int delayDenominator = 10;
    int dispose = 0;
    int blend = 0;
};

/// An APNG of the frames: the first one's data as IDAT, the rest as fdAT. acTL claims
/// `claimedFrames` frames when given, else as many as there are.
Bytes apngFile(QSize canvas, const std::vector<ApngFrame>& frames, int plays = 0,
               std::optional<std::uint32_t> claimedFrames = std::nullopt);

} // namespace fixtures
