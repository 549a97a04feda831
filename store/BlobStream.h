#pragma once

#include "store/Field.h"

#include <cstddef>
#include <span>

namespace blobview {

/// A binary large object value as a readable byte sequence of known length that can be
/// positioned anywhere and read to its end. Holds its bytes alive while it exists.
class TBlobStream {
public:
    explicit TBlobStream(TBlobData data) : data_(std::move(data)) {}

    std::size_t size() const { return data_ ? data_->size() : 0; }
    std::size_t position() const { return position_; }
    /// Positions are clamped to the end.
    void seek(std::size_t position) { position_ = position < size() ? position : size(); }
    /// Reads up to `count` bytes; returns how many were read.
    std::size_t read(void* buffer, std::size_t count);
    /// The bytes from the current position to the end, without copying.
    std::span<const std::uint8_t> remaining() const;
    const TBlobData& data() const { return data_; }

private:
    TBlobData data_;
    std::size_t position_ = 0;
};

} // namespace blobview
