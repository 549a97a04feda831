#pragma once

#include "core/Errors.h"
#include "picture/DecodeBuffers.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace blobview {

/// A request to stop a decode, made on any thread and polled by the decoder on its own.
class TDecodeCancel {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    /// A stop as the program ends: besides stopping, a decode may leave behind work a library
    /// cannot stop part way (on a thread of its own, which owns all it uses) instead of
    /// waiting for it. An ordinary stop waits for such work, so none piles up while browsing.
    void abandon() {
        const std::lock_guard lock(mutex_);
        abandoned_.store(true, std::memory_order_relaxed);
        requested_.store(true, std::memory_order_relaxed);
        if (onAbandon_)
            onAbandon_();
    }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    bool abandoned() const noexcept { return abandoned_.load(std::memory_order_relaxed); }
    /// What abandon() calls, on the abandoning thread: a decode waiting for work it cannot
    /// stop wakes itself up with it. Empty for none; never called after this returns.
    void setOnAbandon(std::function<void()> wake) const {
        const std::lock_guard lock(mutex_);
        onAbandon_ = std::move(wake);
    }
    /// What a decoder asks between rows: whether to stop. Counted, so a caller can tell that
    /// a decode is under way in the decoder itself.
    bool poll() const noexcept {
        polls_.fetch_add(1, std::memory_order_relaxed);
        return requested();
    }
    int polls() const noexcept { return polls_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
    std::atomic<bool> abandoned_{false};
    mutable std::atomic<int> polls_{0};
    mutable std::mutex mutex_;
    mutable std::function<void()> onAbandon_;
};

/// A decode given up because its caller asked it to stop: no picture and no error to report.
class EDecodeCancelled : public EAbort {
public:
    EDecodeCancelled() : EAbort("EDecodeCancelled", "The decode was cancelled") {}
};

/// What a decode may use besides its bytes, all of it the caller's. Without buffers a decode
/// takes fresh memory and frees it when done; without a cancel it runs to its end.
struct TDecodeContext {
    TDecodeBuffers* buffers = nullptr;
    const TDecodeCancel* cancel = nullptr;

    /// Polls the cancel; the decoders ask this between rows (or blocks of rows).
    bool cancelRequested() const noexcept { return cancel && cancel->poll(); }
    /// Throws EDecodeCancelled when the caller asked to stop.
    void throwIfCancelled() const {
        if (cancelRequested())
            throw EDecodeCancelled();
    }
};

} // namespace blobview
