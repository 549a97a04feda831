#pragma once

#include "picture/PictureBytes.h"
#include "view/ViewPicture.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace blobview {

/// Decodes the pictures a picture view is likely to show next on a worker thread, and keeps a
/// few results for the view's paint target. Results are found by the identity of the field's
/// bytes, which never change once made: an edited, inserted, refreshed or deleted record
/// brings other bytes, so a kept result is never shown for a record it does not belong to.
///
/// The program runs on one thread; decoding alone is moved here, because the decoders are
/// pure functions of their bytes. The worker sees nothing but bytes handed to it.
class TPicturePrefetcher {
public:
    TPicturePrefetcher() = default;
    /// Ends the worker; waits for the decode in hand only.
    ~TPicturePrefetcher();
    TPicturePrefetcher(const TPicturePrefetcher&) = delete;
    TPicturePrefetcher& operator=(const TPicturePrefetcher&) = delete;

    /// Results are for one target; a different one drops everything kept for the old.
    void setTarget(const TPaintTarget& target);
    /// The result for these bytes: one kept, or one being decoded, which is waited for. None
    /// when neither; a decode of them still queued is withdrawn, as the caller decodes now.
    std::optional<TViewPicture> find(const TSharedPictureBytes& bytes);
    /// Keeps a result decoded by the caller.
    void keep(const TSharedPictureBytes& bytes, TViewPicture result);
    /// Keeps the results for `current` and `ahead` only, and queues decodes of those in
    /// `ahead` that are missing, in that order.
    void prefetch(const TSharedPictureBytes& current,
                  const std::vector<TSharedPictureBytes>& ahead);

    /// Decodes the worker has finished (for measuring and tests).
    int decodes() const;
    /// True when nothing is queued or being decoded.
    bool idle() const;
    /// Waits until idle (for tests and measuring).
    void waitUntilIdle() const;

    /// A result whose pixels take more than this is not kept: a full-size raster of a big
    /// picture stays only while the view shows it.
    static constexpr std::size_t maxKeptBytes = 32u << 20;

private:
    enum class State { Queued, Running, Ready };
    struct Entry {
        TSharedPictureBytes bytes; ///< held, so no other buffer can take its address
        TPaintTarget target;
        State state = State::Queued;
        std::optional<TViewPicture> result; ///< empty when Ready but too large to keep
    };
    using EntryPtr = std::shared_ptr<Entry>;

    EntryPtr entryFor(const TSharedPictureBytes& bytes) const; ///< with the lock held
    static bool worthKeeping(const TViewPicture& result);
    void startWorker();
    void work();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TPaintTarget target_;
    std::vector<EntryPtr> entries_; ///< a handful: the view's current record and its neighbours
    std::deque<EntryPtr> queue_;
    int running_ = 0;
    int decodes_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace blobview
