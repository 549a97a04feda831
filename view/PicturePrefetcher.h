#pragma once

#include "core/PictureBudget.h"
#include "picture/DecodeContext.h"
#include "picture/PictureBytes.h"
#include "view/ViewPicture.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace blobview {

/// Decodes the pictures a picture view is likely to show next on worker threads, and keeps a
/// few results for the view's paint target. Results are found by the field's bytes: the same
/// buffer, which never changes once made, or one holding the very same bytes (read again, or
/// read ahead of the fetch that brings them). The decoders are pure functions of the bytes, so
/// a kept result is never shown for bytes it was not decoded from.
///
/// Everything kept is charged to a picture budget: each result's pixels, the raster painted and
/// the field's bytes it holds on to, and (through the decode buffers) what is held between
/// decodes. The budget is the prefetcher's own until the process's is handed over
/// (usePictureBudget), which the record set's bytes and the thumbnails share. Room is made
/// whenever something is kept, least recently used first, whoever holds it; the picture the
/// view shows always stays, even alone beyond the budget, as the view holds it anyway. What to
/// decode ahead is decided from the pictures' headers before decoding: a picture for which no
/// room can be made is left for the view to decode when shown, so nothing is decoded twice.
/// A decode reserves what its decoder holds beside the raster while it runs (a progressive
/// JPEG's coefficients), so the pictures decoded at once stay within the budget too.
///
/// The program runs on one thread; decoding alone is moved here, because the decoders are
/// pure functions of their bytes. The workers see nothing but bytes handed to them.
class TPicturePrefetcher final : public TPictureBudget::THolder {
public:
    /// The budget unless set otherwise: room for the shown picture and a 4000 x 3000 one
    /// decoded ahead beside it, or many photos at the view's scale.
    static constexpr std::size_t kDefaultBudget = TPictureBudget::kDefaultLimit;

    /// `buffers` serve the decodes ahead (and may serve the view's own); what they hold
    /// between decodes is charged to the budget. Up to `workers` pictures are decoded at once,
    /// each on a thread of its own, in the order they are wanted.
    explicit TPicturePrefetcher(TDecodeBuffers& buffers, int workers = 1);
    /// stop().
    ~TPicturePrefetcher();
    TPicturePrefetcher(const TPicturePrefetcher&) = delete;
    TPicturePrefetcher& operator=(const TPicturePrefetcher&) = delete;

    /// Results are for one target; a different one drops everything kept for the old.
    void setTarget(const TPaintTarget& target);
    /// How the caller waits for a decode in hand: until `ready()` (asked again each time the
    /// callback of setOnFinished() was called), true; false when it gave up waiting.
    using Wait = std::function<bool(const std::function<bool()>& ready)>;

    /// The result for these bytes: one kept, or one being decoded, which is waited for (by
    /// `wait` when given, else blocking). None when neither; a decode of them still queued is
    /// withdrawn, as the caller decodes now. A result found is the shown one from now on. When
    /// the caller gives up waiting, the decode is cancelled and the result is EDecodeCancelled.
    std::optional<TViewPicture> find(const TSharedPictureBytes& bytes, const Wait& wait = {});
    /// Called on the worker each time a decode ends, outside the lock; set before the first
    /// prefetch().
    void setOnFinished(std::function<void()> callback) { onFinished_ = std::move(callback); }
    /// Keeps a result decoded by the caller, as the shown one.
    void keep(const TSharedPictureBytes& bytes, TViewPicture result);
    /// Keeps the results for `current` and `ahead` only, and queues decodes of those in
    /// `ahead` that are missing and fit the budget, in that order.
    void prefetch(const TSharedPictureBytes& current,
                  const std::vector<TSharedPictureBytes>& ahead);
    /// Cancels the decodes in hand (their decoders stop at their next row), drops the queue and
    /// ends the workers. Nothing is decoded ahead afterwards.
    void stop();

    /// The bound of the budget everything kept is charged to.
    std::size_t budget() const;
    /// A new bound for that budget (the process's, once handed over); what exceeds it goes.
    void setBudget(std::size_t bytes);
    /// Charges what is kept, and the decode buffers' hold, to `budget` from now on.
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget);
    const std::shared_ptr<TPictureBudget>& pictureBudget() const { return account_.shared(); }
    /// Bytes charged to the budget here now: results kept, decodes reserved, decode buffers
    /// held, and what a playing animation holds.
    std::size_t chargedBytes() const;
    /// What of that the shown picture holds, which stays beyond the budget if it must.
    std::size_t shownBytes() const;

    std::optional<std::uint64_t> oldestUse() const override;
    bool letGoOldest() override;
    /// Charges what a playing animation holds (0 once it stops), trimming what is kept.
    void setAnimationBytes(std::size_t bytes);

    /// Decodes the workers have finished (for measuring and tests).
    int decodes() const;
    /// Decodes the workers began and gave up when cancelled.
    int cancelledDecodes() const;
    /// How many pictures may be decoded ahead at once.
    int workers() const;
    /// From now on (at least 1); workers started beyond it stay idle.
    void setWorkers(int workers);
    /// Whether a result for these bytes is kept, being decoded or queued.
    bool holds(const TSharedPictureBytes& bytes) const;
    /// Whether the decoder of a decode ahead is at work on its rows now.
    bool decoding() const;
    /// How many decoders of decodes ahead are at work on their rows now.
    int decodingNow() const;
    /// True when nothing is queued or being decoded.
    bool idle() const;
    /// Waits until idle (for tests and measuring).
    void waitUntilIdle() const;

private:
    enum class State { Queued, Running, Ready };
    struct Entry {
        TSharedPictureBytes bytes; ///< held, so no other buffer can take its address
        TPaintTarget target;
        State state = State::Queued;
        std::optional<TViewPicture> result;
        std::size_t cost = 0; ///< charged: estimated from the header until decoded
        int waiters = 0;
        bool kept =
            false; ///< one of entries_, charged; a dropped decode finishes for its waiters only
        std::uint64_t used = 0; ///< when last shown or asked for ahead
        TDecodeCancel cancel;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // All with the lock held.
    EntryPtr entryFor(const TSharedPictureBytes& bytes) const;
    /// By value: `entry` may refer into a container it is erased from.
    void drop(EntryPtr entry);
    void makeShown(const EntryPtr& entry);
    /// Charges a kept entry's new cost (beyond the budget if it must).
    void recost(const EntryPtr& entry, std::size_t cost);
    /// Whether the budget may let go of the entry.
    bool mayGo(const EntryPtr& entry) const;
    /// Charges `bytes`, letting go of this prefetcher's own least recently used entries (not
    /// `spare`) where they must make room; false when even that leaves no room.
    bool chargeLettingGoOwn(std::size_t bytes, const EntryPtr& spare);

    std::size_t estimate(const TSharedPictureBytes& bytes, const TPaintTarget& target) const;
    /// Starts workers, with the lock held, while every one has a decode in hand or waiting.
    void startWorkers();
    void work();

    TDecodeBuffers& buffers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TBudgetAccount account_; ///< the costs of entries_ and the animation's bytes
    TPaintTarget target_;
    std::size_t animationBytes_ = 0;
    std::vector<EntryPtr> entries_; ///< a handful
    EntryPtr shown_;                ///< the picture the view shows, when kept
    std::vector<EntryPtr> running_; ///< the decodes in hand
    std::deque<EntryPtr> queue_;
    int decodes_ = 0;
    int cancelled_ = 0;
    bool stopping_ = false;
    std::function<void()> onFinished_;
    int workers_;
    std::vector<std::thread> threads_; ///< started as decodes are queued, up to workers_
};

} // namespace blobview
