#pragma once

#include "core/Errors.h"
#include "picture/DecodeBuffers.h"

#include <atomic>

namespace blobview {

/// A request to stop a decode, made on any thread and polled by the decoder on its own.
class TDecodeCancel {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    /// What a decoder asks between rows: whether to stop. Counted, so a caller can tell that
    /// a decode is under way in the decoder itself.
    bool poll() const noexcept {
        polls_.fetch_add(1, std::memory_order_relaxed);
        return requested();
    }
    int polls() const noexcept { return polls_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
    mutable std::atomic<int> polls_{0};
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
