#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace blobview {

/// Large working buffers of the decodes on one thread. A decode takes its buffers from here
/// and gives them back when done; what the last decode used is kept for the next one, so
/// reloading a picture of the same size neither maps fresh memory nor pays its page faults
/// again. Only the last decode's buffers are kept: never more than one picture's worth.
class TDecodeBuffers {
public:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };

    /// The calling thread's own buffers; decodes on other threads never see them.
    static TDecodeBuffers& ofThisThread();

    /// A buffer of at least `size` bytes, uninitialised: a kept one when one is large enough,
    /// else a new one, after letting go of the kept ones. An empty buffer when memory runs out.
    Buffer take(std::size_t size) noexcept;
    /// Hands back everything a decode took: kept for the next decode, in place of the rest.
    void keep(std::vector<Buffer> used) noexcept;
    /// Bytes held between decodes.
    std::size_t heldBytes() const noexcept;

private:
    std::vector<Buffer> kept_;
};

} // namespace blobview
