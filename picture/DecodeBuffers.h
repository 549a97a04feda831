#pragma once

#include "core/PictureBudget.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace blobview {

/// Large working buffers of decodes, owned by whoever runs them and handed to each decode
/// explicitly. A decode takes its buffers from here and gives them back when done; what the
/// last decode used is kept for the next one, so reloading a picture of the same size neither
/// maps fresh memory nor pays its page faults again. Only the last decode's buffers are kept,
/// within a limit the owner sets: never more than one picture's worth. Decodes on several
/// threads may share one: each buffer is used by one decode at a time.
///
/// What is held between decodes is charged to a picture budget (its own, unbounded, until the
/// owner hands over the process's with usePictureBudget): it is kept only where it fits, and is
/// the first thing let go when room is wanted, as it only saves page faults.
class TDecodeBuffers final : public TPictureBudget::THolder {
public:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };

    TDecodeBuffers() : account_(*this, static_cast<std::size_t>(-1)) {}
    TDecodeBuffers(const TDecodeBuffers&) = delete;
    TDecodeBuffers& operator=(const TDecodeBuffers&) = delete;

    /// A buffer of at least `size` bytes, uninitialised: a kept one when one is large enough,
    /// else a new one, after letting go of the kept ones. An empty buffer when memory runs out.
    Buffer take(std::size_t size) noexcept;
    /// Hands back everything a decode took: kept for the next decode, in place of the rest,
    /// unless they exceed the limit.
    void keep(std::vector<Buffer> used) noexcept;
    /// Bytes held between decodes.
    std::size_t heldBytes() const noexcept;
    /// At most this many bytes are held between decodes; lowering it lets go of the kept
    /// buffers at once when they exceed it.
    void setLimit(std::size_t bytes) noexcept;
    /// Charges what is held between decodes to `budget` from now on.
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget);

    std::optional<std::uint64_t> oldestUse() const override;
    bool letGoOldest() override;

private:
    static std::size_t total(const std::vector<Buffer>& buffers) noexcept;

    mutable std::mutex mutex_;
    std::vector<Buffer> kept_;
    std::size_t limit_ = static_cast<std::size_t>(-1);
    TBudgetAccount account_; ///< what kept_ holds
};

} // namespace blobview
