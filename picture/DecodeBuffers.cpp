#include "picture/DecodeBuffers.h"

#include <algorithm>
#include <new>

namespace blobview {

TDecodeBuffers& TDecodeBuffers::ofThisThread() {
    thread_local TDecodeBuffers buffers;
    return buffers;
}

TDecodeBuffers::Buffer TDecodeBuffers::take(std::size_t size) noexcept {
    // The smallest kept buffer that is large enough.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->size >= size && (best == kept_.end() || it->size < best->size))
            best = it;
    if (best != kept_.end()) {
        Buffer buffer = std::move(*best);
        kept_.erase(best);
        return buffer;
    }
    // Another layout than last time: the kept buffers go before new memory is taken.
    kept_.clear();
    Buffer buffer;
    buffer.data.reset(new (std::nothrow) unsigned char[size]);
    if (buffer.data)
        buffer.size = size;
    return buffer;
}

void TDecodeBuffers::keep(std::vector<Buffer> used) noexcept {
    kept_ = std::move(used);
}

std::size_t TDecodeBuffers::heldBytes() const noexcept {
    std::size_t total = 0;
    for (const Buffer& buffer : kept_)
        total += buffer.size;
    return total;
}

} // namespace blobview
