#include "core/Errors.h"
#include "picture/AnimationReaders.h"
#include "picture/FrameCanvas.h"
#include "picture/GifInput.h"
#include "picture/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace blobview {

namespace {

/// The loop count of a NETSCAPE2.0 (or ANIMEXTS1.0) application extension's sub-block.
std::optional<int> loopCount(const GifByteType* block) {
    if (block && block[0] >= 3 && block[1] == 1)
        return block[2] | block[3] << 8;
    return std::nullopt;
}

bool isLoopExtension(const GifByteType* block) {
    return block && block[0] == 11 &&
           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
            std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

/// An animated GIF read with giflib frame by frame, one pass over the file a play.
class TGifAnimation final : public TAnimation {
public:
    explicit TGifAnimation(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    /// Walks the file's blocks without decoding: counts the images whose data is there whole,
    /// finds the loop count and the canvas (the logical screen, grown to hold the first image,
    /// as the still picture shows it). False for no animation.
    bool survey() {
        TGifInput in{bytes_};
        TGifHandle gif = openGif(in);
        std::optional<int> loops;
        int frames = 0;
        try {
            for (bool more = true; more && frames < kMaxAnimationFrames;) {
                GifRecordType type = UNDEFINED_RECORD_TYPE;
                if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
                    break;
                if (type == TERMINATE_RECORD_TYPE) {
                    more = false;
                } else if (type == IMAGE_DESC_RECORD_TYPE) {
                    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
                        break;
                    if (frames == 0) {
                        const GifImageDesc& image = gif->Image;
                        size_ = QSize(std::max(gif->SWidth, image.Left + image.Width),
                                      std::max(gif->SHeight, image.Top + image.Height));
                    }
                    int codeSize = 0;
                    GifByteType* block = nullptr;
                    if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR)
                        break;
                    while (block)
                        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR)
                            throw EInvalidGraphic("cut");
                    ++frames;
                } else if (type == EXTENSION_RECORD_TYPE) {
                    int code = 0;
                    GifByteType* block = nullptr;
                    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                        break;
                    const bool loop = code == APPLICATION_EXT_FUNC_CODE && isLoopExtension(block);
                    while (block) {
                        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                            throw EInvalidGraphic("cut");
                        if (loop && !loops && block)
                            loops = loopCount(block);
                    }
                }
            }
        } catch (const EInvalidGraphic&) {
            // The images before the damage are the animation.
        }
        frames_ = frames;
        // A loop count of n repeats the animation n times after the first play, as web
        // browsers play it; without the extension it plays once.
        plays_ = !loops ? 1 : *loops == 0 ? 0 : *loops + 1;
        return frames_ >= 2 && !size_.isEmpty() && rasterFits(size_.width(), size_.height());
    }

    TAnimationFrame next(const TDecodeContext& context) override {
        if (!gif_ || index_ == frames_) {
            in_ = TGifInput{bytes_};
            gif_ = openGif(in_);
            index_ = 0;
            if (canvas_)
                canvas_->clear();
        }
        if (!canvas_)
            canvas_.emplace(size_);

        const TGifImageControl control =
            gifReadToImage(gif_.get(), in_, "The GIF file holds fewer images than before");
        const int transparent = control.transparent;
        const TFrameDispose dispose =
            control.disposal == DISPOSE_BACKGROUND ? TFrameDispose::Background
            : control.disposal == DISPOSE_PREVIOUS ? TFrameDispose::Previous
                                                   : TFrameDispose::None;
        if (DGifGetImageDesc(gif_.get()) == GIF_ERROR)
            gifFail(gif_->Error, in_);
        const int minimumCodeSize = bytes_[in_.at - 1]; // the last byte giflib read
        const GifImageDesc& image = gif_->Image;
        if (minimumCodeSize < 1 || minimumCodeSize > 8)
            throw EInvalidGraphic("The GIF data is damaged");
        // Decoding a frame costs its pixels, clipped or not: as many as its data can fill.
        if (!gifCanvasIsJustified(std::uint64_t(image.Width) * std::uint64_t(image.Height),
                                  gifImageDataBytes(bytes_, in_.at), minimumCodeSize))
            throw EInvalidGraphic("The GIF data is too short for its frame");
        const ColorMapObject* table = image.ColorMap ? image.ColorMap : gif_->SColorMap;
        if (!table)
            throw EInvalidGraphic("The GIF image has no colour table");

        // Indices past the table and the transparent one leave the canvas as it is.
        std::array<QRgb, 256> colour{};
        std::array<bool, 256> drawn{};
        for (int i = 0; i < std::min(table->ColorCount, 256); ++i) {
            const GifColorType& c = table->Colors[i];
            colour[std::size_t(i)] = qRgb(c.Red, c.Green, c.Blue);
            drawn[std::size_t(i)] = i != transparent;
        }
        canvas_->begin(QRect(image.Left, image.Top, image.Width, image.Height), dispose);
        QImage& canvas = canvas_->image();
        line_.resize(std::size_t(std::max(image.Width, 0)));
        TGifRowOrder order(image.Height, image.Interlace);
        const int left = std::max(0, image.Left);
        const int right = std::min(canvas.width(), image.Left + image.Width);
        for (int i = 0; i < image.Height && image.Width > 0; ++i) {
            context.throwIfCancelled();
            if (DGifGetLine(gif_.get(), line_.data(), image.Width) == GIF_ERROR)
                gifFail(gif_->Error, in_);
            const int y = image.Top + order.next();
            if (y < 0 || y >= canvas.height())
                continue;
            auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            for (int x = left; x < right; ++x) {
                const GifPixelType p = line_[std::size_t(x - image.Left)];
                if (drawn[p])
                    out[x] = colour[p];
            }
        }
        TAnimationFrame frame{canvas_->image(), shownDelay(std::int64_t{control.delay} * 10)};
        canvas_->end();
        ++index_;
        return frame;
    }

private:
    std::span<const std::uint8_t> bytes_;
    TGifInput in_;
    TGifHandle gif_;
    std::optional<TFrameCanvas> canvas_;
    std::vector<GifPixelType> line_;
    int index_ = 0;
};

} // namespace

std::unique_ptr<TAnimation> openGifAnimation(std::span<const std::uint8_t> bytes) {
    auto animation = std::make_unique<TGifAnimation>(bytes);
    try {
        if (animation->survey())
            return animation;
    } catch (const EInvalidGraphic&) {
    }
    return nullptr;
}

} // namespace blobview
