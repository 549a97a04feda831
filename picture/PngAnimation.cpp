#include "core/Errors.h"
#include "picture/AnimationReaders.h"
#include "picture/ByteOrder.h"
#include "picture/FrameCanvas.h"
#include "picture/PictureDecoder.h"
#include "picture/PngDecoder.h"

#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

namespace blobview {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

/// Appends a chunk of `type` holding `data`, with its CRC.
void appendChunk(std::vector<std::uint8_t>& out, const char* type,
                 std::span<const std::uint8_t> data) {
    appendBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + start, uInt(out.size() - start));
    appendBe32(out, static_cast<std::uint32_t>(crc));
}

/// One frame as its fcTL chunk describes it, and where its image data lies.
struct Frame {
    QRect area;
    std::int64_t delay = 0; // milliseconds
    TFrameDispose dispose = TFrameDispose::None;
    bool replace = true; // blend op 0: the frame's pixels replace the canvas's
    std::vector<std::span<const std::uint8_t>> data;
};

/// An animated PNG: each frame is made a PNG of its own (the file's header at the frame's size,
/// the chunks before the image data that every frame shares, its data as IDAT) and decoded by
/// the PNG decoder, then composed on the canvas as its fcTL says.
class TPngAnimation final : public TAnimation {
public:
    explicit TPngAnimation(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    /// Reads the chunks (CRCs unchecked; the decode of each frame checks its data): the frames
    /// whose data is there, the play count and the canvas. False for no animation.
    bool survey() {
        if (bytes_.size() < 8 + 25 || std::memcmp(bytes_.data(), kSignature, 8) != 0)
            return false;
        std::optional<std::uint32_t> claimed; // acTL's frame count
        bool imageData = false;               // an IDAT was seen
        for (std::size_t at = 8; bytes_.size() - at >= 12;) {
            const std::uint8_t* chunk = bytes_.data() + at;
            const std::uint32_t length = be32(chunk);
            if (length > bytes_.size() - at - 12)
                break; // cut: the frames before it are the animation
            const std::span<const std::uint8_t> data(chunk + 8, length);
            const auto is = [&](const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; };
            if (at == 8) {
                if (!is("IHDR") || length != 13)
                    return false;
                header_.assign(data.begin(), data.end());
                size_ = QSize(int(std::min<std::uint32_t>(be32(data.data()), 1u << 30)),
                              int(std::min<std::uint32_t>(be32(data.data() + 4), 1u << 30)));
            } else if (is("IEND")) {
                break;
            } else if (is("acTL") && length == 8 && !imageData) {
                claimed = be32(data.data());
                const std::uint32_t plays = be32(data.data() + 4);
                plays_ = int(std::min<std::uint32_t>(plays, 1u << 30));
            } else if (is("fcTL") && length == 26) {
                if (frameList_.size() == std::size_t(kMaxAnimationFrames))
                    break;
                addFrame(data.data());
            } else if (is("IDAT")) {
                // The image data is the first frame when its fcTL comes before it, else a
                // default picture that is no part of the animation.
                if (frameList_.size() == 1 && !sawFdat_)
                    frameList_.back().data.push_back(data);
                imageData = true;
            } else if (is("fdAT") && length > 4) {
                sawFdat_ = true;
                if (!frameList_.empty() && imageData)
                    frameList_.back().data.push_back(data.subspan(4));
            } else if (!imageData && !is("fcTL") && !is("acTL")) {
                shared_.push_back(std::span<const std::uint8_t>(chunk, length + 12));
            }
            at += std::size_t(length) + 12;
        }
        if (!frameList_.empty() && frameList_.back().data.empty())
            frameList_.pop_back(); // its data was cut away
        if (!claimed)
            return false;
        frames_ = int(std::min<std::uint64_t>(*claimed, frameList_.size()));
        for (const Frame& frame : frameList_)
            if (frame.data.empty())
                return false; // a frame without data in the middle: no animation to play
        return frames_ >= 2 && !size_.isEmpty() && rasterFits(size_.width(), size_.height());
    }

    TAnimationFrame next(const TDecodeContext& context) override {
        if (!canvas_)
            canvas_.emplace(size_);
        if (index_ == frames_) {
            index_ = 0;
            canvas_->clear();
        }
        const Frame& frame = frameList_[std::size_t(index_)];
        context.throwIfCancelled();
        QImage pixels = decodePng(frameFile(frame), context).raster;
        if (pixels.format() != QImage::Format_ARGB32)
            pixels = pixels.convertToFormat(QImage::Format_ARGB32);
        if (pixels.isNull())
            throw std::bad_alloc();
        if (pixels.size() != frame.area.size())
            throw EInvalidGraphic("The PNG frame is damaged");
        // The first frame's area is cleared, never restored, once shown.
        const TFrameDispose dispose = index_ == 0 && frame.dispose == TFrameDispose::Previous
                                          ? TFrameDispose::Background
                                          : frame.dispose;
        canvas_->begin(frame.area, dispose);
        canvas_->draw(pixels, frame.replace);
        TAnimationFrame shown{canvas_->image(), shownDelay(frame.delay)};
        canvas_->end();
        ++index_;
        return shown;
    }

private:
    void addFrame(const std::uint8_t* fc) {
        Frame frame;
        // Far beyond any canvas the raster bound allows, and small enough that a frame's
        // right and bottom edges stay within int.
        const auto clamp = [](std::uint32_t v) {
            return int(std::min<std::uint32_t>(v, 1u << 29));
        };
        frame.area = QRect(clamp(be32(fc + 12)), clamp(be32(fc + 16)), clamp(be32(fc + 4)),
                           clamp(be32(fc + 8)));
        const std::uint32_t numerator = std::uint32_t{fc[20]} << 8 | fc[21];
        const std::uint32_t denominator = std::uint32_t{fc[22]} << 8 | fc[23];
        frame.delay = std::int64_t{numerator} * 1000 / (denominator == 0 ? 100 : denominator);
        frame.dispose = fc[24] == 1   ? TFrameDispose::Background
                        : fc[24] == 2 ? TFrameDispose::Previous
                                      : TFrameDispose::None;
        frame.replace = fc[25] == 0;
        frameList_.push_back(std::move(frame));
    }

    /// The frame as a PNG file of its own.
    std::vector<std::uint8_t> frameFile(const Frame& frame) const {
        std::vector<std::uint8_t> file(kSignature, kSignature + 8);
        std::vector<std::uint8_t> header;
        appendBe32(header, std::uint32_t(frame.area.width()));
        appendBe32(header, std::uint32_t(frame.area.height()));
        header.insert(header.end(), header_.begin() + 8, header_.end());
        appendChunk(file, "IHDR", header);
        for (const auto& chunk : shared_)
            file.insert(file.end(), chunk.begin(), chunk.end());
        for (const auto& data : frame.data)
            appendChunk(file, "IDAT", data);
        appendChunk(file, "IEND", {});
        return file;
    }

    std::span<const std::uint8_t> bytes_;
    std::vector<std::uint8_t> header_;                  ///< IHDR's data
    std::vector<std::span<const std::uint8_t>> shared_; ///< whole chunks before the image data
    std::vector<Frame> frameList_;
    bool sawFdat_ = false;
    std::optional<TFrameCanvas> canvas_;
    int index_ = 0;
};

} // namespace

std::unique_ptr<TAnimation> openPngAnimation(std::span<const std::uint8_t> bytes) {
    auto animation = std::make_unique<TPngAnimation>(bytes);
    if (animation->survey())
        return animation;
    return nullptr;
}

} // namespace blobview
