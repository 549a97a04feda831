#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

namespace blobview {

/// What becomes of a frame's area once the frame has been shown.
enum class TFrameDispose {
    None,       ///< stays as drawn
    Background, ///< cleared to transparent
    Previous,   ///< restored to what it was before the frame
};

/// The canvas an animation's frames are composed on, transparent to begin with. Every frame is
/// drawn between begin() and end(); areas outside the canvas are clipped.
class TFrameCanvas {
public:
    /// Allocates the canvas (throws std::bad_alloc when it cannot).
    explicit TFrameCanvas(QSize size);

    /// Starts a frame covering `area`, to be disposed as `dispose` says after it is shown.
    void begin(QRect area, TFrameDispose dispose);
    /// The canvas to draw the frame on.
    QImage& image() { return image_; }
    /// `frame` (Format_ARGB32, the frame's area's size) drawn over the canvas at the area: as
    /// it stands when `replace`, else composed over what is there by its alpha.
    void draw(const QImage& frame, bool replace);
    /// Disposes the frame begun last.
    void end();
    /// Back to a transparent canvas.
    void clear();

private:
    QImage image_;
    QRect area_;    ///< the frame's area within the canvas
    QPoint origin_; ///< where the frame's top left stands, possibly outside the canvas
    TFrameDispose dispose_ = TFrameDispose::None;
    QImage saved_; ///< what a frame to be restored covered
};

} // namespace blobview
