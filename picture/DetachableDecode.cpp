#include "picture/DetachableDecode.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace blobview {

namespace {

/// What the decode's own thread owns: once abandoned, it outlives its caller.
struct TDetached {
    std::vector<std::uint8_t> bytes;
    TUnstoppableDecode decode;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    TDecodedImage result;
    std::exception_ptr error;
};

std::atomic<int> running{0};

/// Counts a decode's thread from before it starts until all it owns is gone.
struct TCountedAside {
    TCountedAside() noexcept { running.fetch_add(1); }
    ~TCountedAside() { running.fetch_sub(1); }
    TCountedAside(const TCountedAside&) = delete;
    TCountedAside& operator=(const TCountedAside&) = delete;
};

} // namespace

int decodesAside() noexcept {
    return running.load();
}

TDecodedImage decodeDetachable(std::span<const std::uint8_t> bytes, const TDecodeContext& context,
                               TUnstoppableDecode decode) {
    if (!context.cancel)
        return decode(bytes);
    context.throwIfCancelled();
    const auto state = std::make_shared<TDetached>();
    state->bytes.assign(bytes.begin(), bytes.end());
    state->decode = std::move(decode);
    context.cancel->setOnAbandon([state] {
        const std::lock_guard lock(state->mutex);
        state->abandoned = true;
        state->changed.notify_all();
    });
    // Cleared on every way out, so the cancel never calls into a finished wait.
    struct Unhook {
        const TDecodeCancel* cancel;
        ~Unhook() { cancel->setOnAbandon({}); }
    } unhook{context.cancel};
    if (context.cancel->abandoned())
        throw EDecodeCancelled();
    std::thread worker;
    try {
        auto counted = std::make_unique<TCountedAside>();
        worker = std::thread([held = state, counted = std::move(counted)]() mutable {
            // Given up last, after the state (the decoder, its bytes and its result).
            const std::unique_ptr<TCountedAside> count = std::move(counted);
            const std::shared_ptr<TDetached> state = std::move(held);
            pthread_setname_np(pthread_self(), "decode aside"); // as the system's tools show it
            TDecodedImage result;
            std::exception_ptr error;
            try {
                result = state->decode(state->bytes);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->error = error;
            state->done = true;
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return state->decode(bytes); // no thread to be had: decoded here, to its end
    }
    worker.detach();

    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done || state->abandoned; });
    if (!state->done)
        throw EDecodeCancelled();
    lock.unlock();
    context.throwIfCancelled(); // asked to stop meanwhile: the picture is not wanted
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(state->result);
}

} // namespace blobview
