/*
 * Chooses the animation reader by the signature at the start of the bytes, giving null for any
 * other, and turns a file's frame delay into the one shown.
 */
#include "picture/Animation.h"

#include "picture/AnimationReaders.h"

#include <cstring>

namespace blobview {

std::unique_ptr<TAnimation> openAnimation(std::span<const std::uint8_t> bytes) {
    const auto startsWith = [&](std::size_t at, const char* text) {
        const std::size_t n = std::strlen(text);
        return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
    };
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a"))
        return openGifAnimation(bytes);
    if (startsWith(0, "\x89PNG\r\n\x1a\n"))
        return openPngAnimation(bytes);
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP"))
        return openWebpAnimation(bytes);
    return nullptr;
}

int shownDelay(std::int64_t fileDelayMs) {
    // The cap, about 12 days, keeps the cast to int in range.
    constexpr std::int64_t kLongest = std::int64_t{1} << 30;
    return fileDelayMs <= 10 ? 100 : static_cast<int>(std::min(fileDelayMs, kLongest));
}

} // namespace blobview
