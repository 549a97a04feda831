/*
 * Serves a held value from a current position, either by copying or as a view; seek and read keep
 * that position within the size, which the unsigned subtractions need.
 */
#include "store/BlobStream.h"

#include <algorithm>
#include <cstring>

namespace blobview {

std::size_t TBlobStream::read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, size() - position_);
    if (n > 0)
        std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    return n;
}

std::span<const std::uint8_t> TBlobStream::remaining() const {
    if (!data_)
        return {};
    return std::span<const std::uint8_t>(data_->data() + position_, data_->size() - position_);
}

} // namespace blobview
