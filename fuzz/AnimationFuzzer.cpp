// The animation readers: whatever the bytes, opening them and composing the frames of a play
// and a little more (the second play starts afresh) either gives canvases of the animation's
// size or fails with the decoding error. The frames a file may claim are bounded by what it holds.
#include "core/Errors.h"
#include "picture/Animation.h"
#include "picture/PictureDecoder.h"

#include <cstdlib>

using namespace blobview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto animation = openAnimation(bytes);
    if (!animation)
        return 0;
    if (animation->frameCount() < 2 || animation->frameCount() > kMaxAnimationFrames ||
        animation->plays() < 0 || animation->size().isEmpty() ||
        !rasterFits(animation->size().width(), animation->size().height()))
        std::abort();
    // Every frame of the first play, and the first of the next; at most 64 per input, so the
    // fuzzer keeps its pace.
    const int frames = std::min(animation->frameCount() + 1, 64);
    try {
        for (int i = 0; i < frames; ++i) {
            const TAnimationFrame frame = animation->next();
            if (frame.canvas.size() != animation->size() ||
                frame.canvas.format() != QImage::Format_ARGB32 || frame.delay <= 10)
                std::abort();
        }
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
