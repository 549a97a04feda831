#include "view/PicturePrefetcher.h"

#include <algorithm>

namespace blobview {

TPicturePrefetcher::~TPicturePrefetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void TPicturePrefetcher::setTarget(const TPaintTarget& target) {
    std::lock_guard lock(mutex_);
    if (target == target_)
        return;
    target_ = target;
    // A decode in hand for the old target finishes into an entry nobody finds any more.
    entries_.clear();
    queue_.clear();
}

TPicturePrefetcher::EntryPtr TPicturePrefetcher::entryFor(const TSharedPictureBytes& bytes) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const EntryPtr& e) { return e->bytes == bytes; });
    return it == entries_.end() ? nullptr : *it;
}

std::optional<TViewPicture> TPicturePrefetcher::find(const TSharedPictureBytes& bytes) {
    std::unique_lock lock(mutex_);
    EntryPtr entry = entryFor(bytes);
    if (!entry)
        return std::nullopt;
    if (entry->state == State::Queued) {
        std::erase(queue_, entry);
        std::erase(entries_, entry);
        return std::nullopt;
    }
    changed_.wait(lock, [&] { return entry->state == State::Ready; });
    return entry->result; // empty when too large to keep: decoded again as before
}

bool TPicturePrefetcher::worthKeeping(const TViewPicture& result) {
    const auto bytes = [](const QImage& image) {
        return static_cast<std::size_t>(image.sizeInBytes());
    };
    std::size_t total = bytes(result.painted);
    if (result.picture && result.picture->raster().cacheKey() != result.painted.cacheKey())
        total += bytes(result.picture->raster());
    return total <= maxKeptBytes;
}

void TPicturePrefetcher::keep(const TSharedPictureBytes& bytes, TViewPicture result) {
    if (!bytes || !worthKeeping(result))
        return;
    std::lock_guard lock(mutex_);
    if (entryFor(bytes))
        return; // kept or being decoded already: the same bytes for the same target
    auto entry = std::make_shared<Entry>();
    entry->bytes = bytes;
    entry->target = target_;
    entry->state = State::Ready;
    entry->result = std::move(result);
    entries_.push_back(std::move(entry));
}

void TPicturePrefetcher::prefetch(const TSharedPictureBytes& current,
                                  const std::vector<TSharedPictureBytes>& ahead) {
    {
        std::lock_guard lock(mutex_);
        std::vector<EntryPtr> kept;
        const auto wanted = [&](const TSharedPictureBytes& bytes) {
            if (!bytes || bytes->empty())
                return;
            if (std::any_of(kept.begin(), kept.end(),
                            [&](const EntryPtr& e) { return e->bytes == bytes; }))
                return;
            if (EntryPtr entry = entryFor(bytes)) {
                kept.push_back(std::move(entry));
                return;
            }
            if (bytes == current)
                return; // the view decodes what it shows itself
            auto entry = std::make_shared<Entry>();
            entry->bytes = bytes;
            entry->target = target_;
            kept.push_back(entry);
        };
        wanted(current);
        for (const TSharedPictureBytes& bytes : ahead)
            wanted(bytes);
        entries_ = std::move(kept);
        queue_.clear();
        for (const EntryPtr& entry : entries_)
            if (entry->state == State::Queued)
                queue_.push_back(entry);
        if (queue_.empty())
            return;
    }
    startWorker();
    changed_.notify_all();
}

void TPicturePrefetcher::startWorker() {
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
}

void TPicturePrefetcher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        EntryPtr entry = queue_.front();
        queue_.pop_front();
        entry->state = State::Running;
        ++running_;
        lock.unlock();
        TViewPicture result = decodeForView(entry->bytes, entry->target);
        const bool keepIt = worthKeeping(result);
        lock.lock();
        if (keepIt)
            entry->result = std::move(result);
        entry->state = State::Ready;
        --running_;
        ++decodes_;
        changed_.notify_all();
    }
}

int TPicturePrefetcher::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

bool TPicturePrefetcher::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && running_ == 0;
}

void TPicturePrefetcher::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

} // namespace blobview
