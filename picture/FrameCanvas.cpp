/*
 * Composes animation frames on one ARGB canvas kept between frames. begin() clips the frame's area
 * and, for a frame to be undone, copies the pixels under it; draw() then writes the frame, and
 * end() clears or restores that area. The finished picture must be taken before end(), which may
 * already wipe it.
 */
#include "picture/FrameCanvas.h"

#include <cstring>
#include <new>

namespace blobview {

namespace {

/// `source` over `target`, both straight (not premultiplied) ARGB.
QRgb over(QRgb source, QRgb target) {
    const unsigned sa = qAlpha(source);
    if (sa == 255)
        return source;
    if (sa == 0)
        return target;
    const unsigned targetAlpha = qAlpha(target);
    if (targetAlpha == 0)
        return source;
    if (targetAlpha == 255) { // an opaque canvas stays opaque: the same sums, by a constant
        const unsigned ia = 255 - sa;
        const auto channel = [&](unsigned s, unsigned t) { return (s * sa + t * ia + 127) / 255; };
        return qRgb(int(channel(qRed(source), qRed(target))),
                    int(channel(qGreen(source), qGreen(target))),
                    int(channel(qBlue(source), qBlue(target))));
    }
    // The target counts only as far as the source lets it through. With both alphas 128, ta is 128
    // * 127 = 16256, a is 32640 + 16256 = 48896, and the resulting alpha is 192. Neither a nor the
    // divisions can be zero, as sa is above 0 here.
    const unsigned ta = targetAlpha * (255 - sa); // scaled by 255
    const unsigned a = sa * 255 + ta;             // scaled by 255
    const auto channel = [&](unsigned s, unsigned t) {
        return (s * sa * 255 + t * ta + a / 2) / a;
    };
    return qRgba(int(channel(qRed(source), qRed(target))),
                 int(channel(qGreen(source), qGreen(target))),
                 int(channel(qBlue(source), qBlue(target))), int((a + 127) / 255));
}

} // namespace

TFrameCanvas::TFrameCanvas(QSize size) : image_(size, QImage::Format_ARGB32) {
    if (image_.isNull())
        throw std::bad_alloc();
    clear();
}

void TFrameCanvas::clear() {
    image_.fill(Qt::transparent);
    // An empty area makes a later end() do nothing until the next begin().
    area_ = {};
    dispose_ = TFrameDispose::None;
    saved_ = QImage();
}

void TFrameCanvas::begin(QRect area, TFrameDispose dispose) {
    // Kept unclipped, so draw() can find the frame's pixel for a canvas pixel: a frame at x = -3
    // is clipped to column 0 and read from its column 3.
    origin_ = area.topLeft();
    area_ = area & image_.rect();
    dispose_ = dispose;
    // The copy has to be made before anything is drawn.
    saved_ = dispose == TFrameDispose::Previous && !area_.isEmpty() ? image_.copy(area_) : QImage();
}

void TFrameCanvas::draw(const QImage& frame, bool replace) {
    for (int y = area_.top(); y <= area_.bottom(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(frame.constScanLine(y - origin_.y())) +
                           (area_.left() - origin_.x());
        auto* to = reinterpret_cast<QRgb*>(image_.scanLine(y)) + area_.left();
        if (replace) {
            std::memcpy(to, from, std::size_t(area_.width()) * sizeof(QRgb));
        } else {
            for (int x = 0; x < area_.width(); ++x)
                to[x] = over(from[x], to[x]);
        }
    }
}

void TFrameCanvas::end() {
    if (area_.isEmpty())
        return;
    // scanLine() detaches the canvas from images sharing its pixels, so a copy taken before end()
    // stays as shown.
    if (dispose_ == TFrameDispose::Background) {
        for (int y = area_.top(); y <= area_.bottom(); ++y)
            std::memset(reinterpret_cast<QRgb*>(image_.scanLine(y)) + area_.left(), 0,
                        std::size_t(area_.width()) * sizeof(QRgb));
    } else if (dispose_ == TFrameDispose::Previous && !saved_.isNull()) {
        for (int y = 0; y < saved_.height(); ++y)
            std::memcpy(reinterpret_cast<QRgb*>(image_.scanLine(area_.top() + y)) + area_.left(),
                        saved_.constScanLine(y), std::size_t(area_.width()) * sizeof(QRgb));
    }
    saved_ = QImage();
    dispose_ = TFrameDispose::None;
}

} // namespace blobview
