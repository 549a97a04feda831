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
    bool leftBehind = false; ///< by an ordinary cancel, holding the one place for that
    TDecodedImage result;
    std::exception_ptr error;
};

std::atomic<int> running{0};

/// Decodes an ordinary cancel left running: at most one in the program, so that browsing past
/// pictures no library can stop waits for none of them, yet at most one more picture's bytes
/// and raster live outside the picture budget.
constexpr int kMostLeftBehind = 1;
std::atomic<int> leftBehind{0};

bool takePlaceBehind() noexcept {
    int n = leftBehind.load();
    while (n < kMostLeftBehind)
        if (leftBehind.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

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

int decodesLeftBehind() noexcept {
    return leftBehind.load();
}

TDecodedImage decodeDetachable(std::span<const std::uint8_t> bytes, const TDecodeContext& context,
                               TUnstoppableDecode decode) {
    if (!context.cancel)
        return decode(bytes);
    context.throwIfCancelled();
    const auto state = std::make_shared<TDetached>();
    state->bytes.assign(bytes.begin(), bytes.end());
    state->decode = std::move(decode);
    context.cancel->setOnStop([state] {
        const std::lock_guard lock(state->mutex);
        state->changed.notify_all();
    });
    // Cleared on every way out, so the cancel never calls into a finished wait.
    struct Unhook {
        const TDecodeCancel* cancel;
        ~Unhook() { cancel->setOnStop({}); }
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
            bool wasLeftBehind = false;
            {
                const std::lock_guard lock(state->mutex);
                state->result = std::move(result);
                state->error = error;
                state->done = true;
                wasLeftBehind = state->leftBehind;
                state->changed.notify_all();
            }
            if (wasLeftBehind) {
                state->result = {}; // no one waits for it: the place goes once it is freed
                state->error = nullptr;
                leftBehind.fetch_sub(1);
            }
        });
    } catch (const std::system_error&) {
        return state->decode(bytes); // no thread to be had: decoded here, to its end
    }
    worker.detach();

    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] {
        if (state->done || context.cancel->abandoned())
            return true;
        if (context.cancel->requested() && takePlaceBehind())
            state->leftBehind = true;
        // Counted as a decoder's poll once decided, so a caller can tell the stop was seen.
        context.cancelRequested();
        return state->leftBehind;
    });
    if (!state->done)
        throw EDecodeCancelled();
    lock.unlock();
    context.throwIfCancelled(); // asked to stop meanwhile: the picture is not wanted
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(state->result);
}

} // namespace blobview
