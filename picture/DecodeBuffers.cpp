#include "picture/DecodeBuffers.h"

#include <algorithm>
#include <new>

namespace blobview {

std::size_t TDecodeBuffers::total(const std::vector<Buffer>& buffers) noexcept {
    std::size_t sum = 0;
    for (const Buffer& buffer : buffers)
        sum += buffer.size;
    return sum;
}

TDecodeBuffers::Buffer TDecodeBuffers::take(std::size_t size) noexcept {
    std::vector<Buffer> dropped; // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        // The smallest kept buffer that is large enough.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->size >= size && (best == kept_.end() || it->size < best->size))
                best = it;
        if (best != kept_.end()) {
            Buffer buffer = std::move(*best);
            kept_.erase(best);
            account_.release(buffer.size); // the decode's now, charged with it
            return buffer;
        }
        // Another layout than last time: the kept buffers go before new memory is taken.
        dropped = std::move(kept_);
        kept_.clear();
        account_.chargeTo(0);
    }
    dropped.clear();
    Buffer buffer;
    buffer.data.reset(new (std::nothrow) unsigned char[size]);
    if (buffer.data)
        buffer.size = size;
    return buffer;
}

void TDecodeBuffers::keep(std::vector<Buffer> used) noexcept {
    std::lock_guard lock(mutex_);
    std::swap(kept_, used); // what is not kept is freed as `used` goes
    account_.chargeTo(0);
    // Only where they fit: never a reason to let go of anything else.
    if (total(kept_) > limit_ || !account_.tryCharge(total(kept_)))
        kept_.clear();
}

std::size_t TDecodeBuffers::heldBytes() const noexcept {
    std::lock_guard lock(mutex_);
    return total(kept_);
}

void TDecodeBuffers::setLimit(std::size_t bytes) noexcept {
    std::vector<Buffer> dropped;
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    if (total(kept_) > limit_) {
        std::swap(dropped, kept_);
        account_.chargeTo(0);
    }
}

void TDecodeBuffers::usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
    std::lock_guard lock(mutex_);
    account_.use(std::move(budget));
}

std::optional<std::uint64_t> TDecodeBuffers::oldestUse() const {
    std::lock_guard lock(mutex_);
    if (kept_.empty())
        return std::nullopt;
    return 0; // before anything else
}

bool TDecodeBuffers::letGoOldest() {
    std::vector<Buffer> dropped;
    std::lock_guard lock(mutex_);
    if (kept_.empty())
        return false;
    std::swap(dropped, kept_);
    account_.chargeTo(0);
    return true;
}

} // namespace blobview
