/*
 * Plays an animated WebP held in memory, one fully composed canvas for each call of next().
 * Opening it walks the container once for the canvas size, frame count and loop count, and gives
 * null when there are fewer than two frames or the raster would not fit. The pixel decoder is
 * built only at the first next(), so opening stays cheap; after the last frame, playing starts
 * over.
 */
#include "core/Errors.h"
#include "picture/AnimationReaders.h"
#include "picture/PictureDecoder.h"

#include <memory>
#include <webp/demux.h>

namespace blobview {

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

/// An animated WebP composed by libwebp's animation decoder, which disposes and blends each
/// frame on its own canvas.
class TWebpAnimation final : public TAnimation {
public:
    // Only a pointer to the bytes is kept, and the decoder goes on reading through it, so the
    // caller's buffer must outlive this object.
    explicit TWebpAnimation(std::span<const std::uint8_t> bytes)
        : data_{bytes.data(), bytes.size()} {}

    /// Reads the container's chunks (no frame is decoded): false for no animation.
    bool survey() {
        const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data_));
        if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG))
            return false;
        const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        if (frames < 2 || width == 0 || height == 0 || !rasterFits(width, height))
            return false;
        size_ = QSize(int(width), int(height));
        // A longer file plays just its first kMaxAnimationFrames frames, because next() rewinds at
        // this count.
        frames_ = int(std::min<std::uint32_t>(frames, kMaxAnimationFrames));
        plays_ =
            int(std::min<std::uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT), 65535));
        return true;
    }

    TAnimationFrame next(const TDecodeContext& context) override {
        context.throwIfCancelled();
        if (!decoder_) {
            WebPAnimDecoderOptions options;
            if (!WebPAnimDecoderOptionsInit(&options))
                throw EInvalidGraphic("The WebP animation decoder is not available");
            options.color_mode = MODE_BGRA; // Format_ARGB32's bytes, not premultiplied
            options.use_threads = 0;
            decoder_.reset(WebPAnimDecoderNew(&data_, &options));
            if (!decoder_)
                throw EInvalidGraphic("The WebP animation is damaged");
        }
        // The decoder counts time from zero again after a reset, so timestamp_ must go back with
        // it or the first delay of the new round would be negative.
        if (index_ == frames_) {
            WebPAnimDecoderReset(decoder_.get());
            index_ = 0;
            timestamp_ = 0;
        }
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder_.get(), &pixels, &timestamp))
            throw EInvalidGraphic("The WebP animation is damaged");
        // This image only wraps the decoder's own canvas, which the next call overwrites; the copy
        // below is what makes the returned frame independent.
        QImage canvas(pixels, size_.width(), size_.height(), size_.width() * 4,
                      QImage::Format_ARGB32);
        // libwebp reports when a frame ends, counted from the start of the round, so its duration
        // is the difference: ends at 100 and 140 ms give the second frame 40 ms.
        TAnimationFrame frame{canvas.copy(), shownDelay(std::int64_t{timestamp} - timestamp_)};
        if (frame.canvas.isNull())
            throw std::bad_alloc();
        timestamp_ = timestamp;
        ++index_;
        return frame;
    }

private:
    WebPData data_;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder_;
    int index_ = 0;
    int timestamp_ = 0;
};

} // namespace

std::unique_ptr<TAnimation> openWebpAnimation(std::span<const std::uint8_t> bytes) {
    auto animation = std::make_unique<TWebpAnimation>(bytes);
    if (animation->survey())
        return animation;
    return nullptr;
}

} // namespace blobview
