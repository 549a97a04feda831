#pragma once

#include "picture/DecodeContext.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <span>

namespace blobview {

/// One frame of an animation as it is shown: the whole canvas with every frame before it
/// composed and disposed as the file says, and how long it stays (in milliseconds).
struct TAnimationFrame {
    QImage canvas; ///< Format_ARGB32, not premultiplied, of the animation's size
    int delay = 0;
};

/// The frames of an animated GIF, WebP or PNG, composed one after the other. A reader holds no
/// more than its canvas, what a frame to be restored covered, and the frame in hand, however
/// many frames the file has. The bytes it was opened on must outlive it. Used by one thread at
/// a time.
class TAnimation {
public:
    virtual ~TAnimation() = default;

    /// The canvas.
    QSize size() const { return size_; }
    /// Frames in one play: those the file holds whole, at most kMaxAnimationFrames.
    int frameCount() const { return frames_; }
    /// How many times the whole animation is played; 0 for ever.
    int plays() const { return plays_; }

    /// The next frame, after the last the first again. Throws EInvalidGraphic when the frame's
    /// data is damaged, EDecodeCancelled when the context's cancel asks (polled between rows).
    virtual TAnimationFrame next(const TDecodeContext& context = {}) = 0;

protected:
    QSize size_;
    int frames_ = 0;
    int plays_ = 1;
};

/// The most frames an animation plays; the ones after are left out.
inline constexpr int kMaxAnimationFrames = 1 << 14;

/// The animation the bytes hold (a GIF, WebP or PNG of two frames or more, with a canvas within
/// the raster bound); none for any other picture. Reads the file's structure, decodes nothing.
std::unique_ptr<TAnimation> openAnimation(std::span<const std::uint8_t> bytes);

/// How long a frame is shown for the delay its file gives: delays of 10 ms and less (a GIF
/// writer's "as fast as you can") are shown for 100 ms, as web browsers do.
int shownDelay(std::int64_t fileDelayMs);

} // namespace blobview
