#include "view/PicturePrefetcher.h"

#include "picture/DecodedSize.h"

#include <algorithm>
#include <pthread.h>

namespace blobview {

TPicturePrefetcher::TPicturePrefetcher(TDecodeBuffers& buffers, int workers)
    : buffers_(buffers), account_(*this, kDefaultBudget), workers_(std::max(workers, 1)) {
    buffers_.usePictureBudget(account_.shared());
}

TPicturePrefetcher::~TPicturePrefetcher() {
    stop();
}

void TPicturePrefetcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const EntryPtr& entry : std::deque<EntryPtr>(queue_))
            drop(entry);
        queue_.clear();
        for (const EntryPtr& entry : running_)
            entry->cancel.abandon(); // the program ends: nothing left behind is waited for
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void TPicturePrefetcher::setTarget(const TPaintTarget& target) {
    std::lock_guard lock(mutex_);
    if (target == target_)
        return;
    target_ = target;
    // Nothing kept for the old target is of use now; its decode in hand is given up.
    while (!entries_.empty())
        drop(entries_.front());
}

TPicturePrefetcher::EntryPtr TPicturePrefetcher::entryFor(const TSharedPictureBytes& bytes) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& e) {
        return e->bytes == bytes || (e->bytes && bytes && *e->bytes == *bytes);
    });
    return it == entries_.end() ? nullptr : *it;
}

void TPicturePrefetcher::drop(EntryPtr entry) {
    if (entry->kept)
        account_.release(entry->cost);
    entry->kept = false;
    std::erase(entries_, entry);
    std::erase(queue_, entry);
    if (shown_ == entry)
        shown_ = nullptr;
    if (entry->state == State::Running && entry->waiters == 0)
        entry->cancel.request();
}

void TPicturePrefetcher::makeShown(const EntryPtr& entry) {
    if (!entry->kept) {
        // Shown: it stays whatever its size, as the view holds it anyway.
        account_.charge(entry->cost);
        entry->kept = true;
        entries_.push_back(entry);
    }
    entry->used = account_.budget().nextUse();
    shown_ = entry;
}

void TPicturePrefetcher::recost(const EntryPtr& entry, std::size_t cost) {
    if (entry->kept) {
        if (cost > entry->cost)
            account_.charge(cost - entry->cost);
        else
            account_.release(entry->cost - cost);
    }
    entry->cost = cost;
}

bool TPicturePrefetcher::mayGo(const EntryPtr& entry) const {
    // The shown picture, a decode in hand and a result someone waits for stay.
    return entry != shown_ && entry->state != State::Running && entry->waiters == 0;
}

bool TPicturePrefetcher::chargeLettingGoOwn(std::size_t bytes, const EntryPtr& spare) {
    while (!account_.tryCharge(bytes)) {
        EntryPtr oldest;
        for (const EntryPtr& entry : entries_)
            if (entry != spare && mayGo(entry) && (!oldest || entry->used < oldest->used))
                oldest = entry;
        if (!oldest)
            return false;
        drop(oldest);
    }
    return true;
}

std::optional<std::uint64_t> TPicturePrefetcher::oldestUse() const {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> oldest;
    for (const EntryPtr& entry : entries_)
        if (mayGo(entry) && (!oldest || entry->used < *oldest))
            oldest = entry->used;
    return oldest;
}

bool TPicturePrefetcher::letGoOldest() {
    std::lock_guard lock(mutex_);
    EntryPtr oldest;
    for (const EntryPtr& entry : entries_)
        if (mayGo(entry) && (!oldest || entry->used < oldest->used))
            oldest = entry;
    if (!oldest)
        return false;
    drop(oldest);
    return true;
}

std::size_t TPicturePrefetcher::estimate(const TSharedPictureBytes& bytes,
                                         const TPaintTarget& target) const {
    std::size_t cost = bytes->size();
    // Unknown from the header: the decode tells, and is trimmed as any result is.
    cost += decodedRasterBytes(*bytes, decodeSize(target, *bytes)).value_or(0);
    // Held while it decodes, beside the others decoded at once; given back once decoded.
    cost += decodeWorkingBytes(*bytes);
    // Stretch and Fit paint a scaled copy of at most the view's size.
    const bool scaled = target.stretch || target.mode == TViewMode::Fit;
    if (scaled && !target.deviceSize.isEmpty())
        cost += std::size_t{4} * static_cast<std::size_t>(target.deviceSize.width()) *
                static_cast<std::size_t>(target.deviceSize.height());
    return cost;
}

std::optional<TViewPicture> TPicturePrefetcher::find(const TSharedPictureBytes& bytes,
                                                     const Wait& wait) {
    std::unique_lock lock(mutex_);
    EntryPtr entry = entryFor(bytes);
    if (!entry)
        return std::nullopt;
    if (entry->state == State::Queued) {
        drop(entry);
        return std::nullopt;
    }
    ++entry->waiters;
    if (wait && entry->state != State::Ready) {
        lock.unlock();
        const bool ready = wait([&] {
            std::lock_guard again(mutex_);
            return entry->state == State::Ready;
        });
        lock.lock();
        if (!ready) {
            --entry->waiters;
            drop(entry); // its decode, no longer waited for, stops at its next row
            TViewPicture cancelled;
            cancelled.error = std::make_exception_ptr(EDecodeCancelled());
            return cancelled;
        }
    }
    changed_.wait(lock, [&] { return entry->state == State::Ready; });
    --entry->waiters;
    if (!entry->result) { // given up: the caller decodes
        drop(entry);
        return std::nullopt;
    }
    // Handed over even when it was too large to keep ahead: the view holds it now.
    recost(entry, heldBytes(entry->bytes, *entry->result));
    makeShown(entry);
    std::optional<TViewPicture> found = entry->result;
    lock.unlock();
    account_.budget().makeRoom(); // what else is kept makes room for it
    return found;
}

void TPicturePrefetcher::keep(const TSharedPictureBytes& bytes, TViewPicture result) {
    if (!bytes)
        return;
    {
        std::lock_guard lock(mutex_);
        EntryPtr known = entryFor(bytes);
        if (known && known->state == State::Ready && known->result) {
            makeShown(known); // the same bytes for the same target
        } else {
            if (known)
                drop(known);
            auto entry = std::make_shared<Entry>();
            entry->bytes = bytes;
            entry->target = target_;
            entry->state = State::Ready;
            entry->cost = heldBytes(bytes, result);
            entry->result = std::move(result);
            makeShown(entry);
        }
    }
    account_.budget().makeRoom(); // however fast the moves come, before the next one
}

void TPicturePrefetcher::prefetch(const TSharedPictureBytes& current,
                                  const std::vector<TSharedPictureBytes>& ahead) {
    // In the order of their use; the headers are read before the lock is taken.
    std::vector<std::pair<TSharedPictureBytes, std::size_t>> wanted;
    TPaintTarget target;
    {
        std::lock_guard lock(mutex_);
        target = target_;
    }
    const auto want = [&](const TSharedPictureBytes& bytes) {
        if (!bytes || bytes->empty() ||
            std::any_of(wanted.begin(), wanted.end(),
                        [&](const auto& w) { return w.first == bytes; }))
            return;
        wanted.emplace_back(bytes, bytes == current ? 0 : estimate(bytes, target));
    };
    want(current);
    for (const TSharedPictureBytes& bytes : ahead)
        want(bytes);

    // What is kept and what to decode, in the order of use; the new ones are charged once room
    // is made for them.
    std::vector<EntryPtr> plan;
    std::vector<EntryPtr> fresh;
    std::size_t freshBytes = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || target != target_)
            return;
        const std::size_t capacity = account_.budget().limit();
        std::size_t total = 0;
        for (const auto& [bytes, estimated] : wanted) {
            EntryPtr entry = entryFor(bytes);
            if (bytes == current) {
                if (entry) { // shown: stays whatever its size
                    plan.push_back(entry);
                    total += entry->cost;
                }
                continue; // the view decodes what it shows itself
            }
            const std::size_t cost = entry ? entry->cost : estimated;
            if (total + cost > capacity)
                continue; // would not be kept: left for the view to decode when shown
            total += cost;
            if (!entry) {
                entry = std::make_shared<Entry>();
                entry->bytes = bytes;
                entry->target = target_;
                entry->cost = cost;
                fresh.push_back(entry);
                freshBytes += cost;
            }
            plan.push_back(std::move(entry));
        }
        for (const EntryPtr& entry : std::vector<EntryPtr>(entries_))
            if (std::find(plan.begin(), plan.end(), entry) == plan.end())
                drop(entry);
        // The most wanted are the most recently used: those further on go first.
        for (auto it = plan.rbegin(); it != plan.rend(); ++it)
            (*it)->used = account_.budget().nextUse();
    }
    if (!fresh.empty())
        account_.budget().makeRoom(freshBytes);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || target != target_)
            return;
        std::vector<EntryPtr> kept;
        for (const EntryPtr& entry : plan) {
            const bool isFresh = std::find(fresh.begin(), fresh.end(), entry) != fresh.end();
            if (isFresh && account_.tryCharge(entry->cost))
                entry->kept = true; // else no room could be made: decoded when shown
            if (entry->kept)
                kept.push_back(entry);
        }
        entries_ = std::move(kept); // meanwhile entries only went
        shown_ =
            entries_.empty() || entries_.front()->bytes != current ? nullptr : entries_.front();
        queue_.clear();
        for (const EntryPtr& entry : entries_)
            if (entry->state == State::Queued)
                queue_.push_back(entry);
        if (queue_.empty())
            return;
        startWorkers();
    }
    changed_.notify_all();
}

void TPicturePrefetcher::startWorkers() {
    // One more while decodes wait and every worker has one in hand.
    const std::size_t busy = running_.size() + queue_.size();
    while (threads_.size() < static_cast<std::size_t>(workers_) && threads_.size() < busy)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "decode ahead"); // as the system's tools show it
            work();
        });
}

int TPicturePrefetcher::workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void TPicturePrefetcher::setWorkers(int workers) {
    {
        std::lock_guard lock(mutex_);
        workers_ = std::max(workers, 1);
        if (!stopping_)
            startWorkers();
    }
    changed_.notify_all();
}

bool TPicturePrefetcher::holds(const TSharedPictureBytes& bytes) const {
    std::lock_guard lock(mutex_);
    return entryFor(bytes) != nullptr;
}

void TPicturePrefetcher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Beyond the workers wanted, a worker waits without taking any decode.
        changed_.wait(lock, [&] {
            return stopping_ || (!queue_.empty() && static_cast<int>(running_.size()) < workers_);
        });
        if (stopping_)
            return;
        EntryPtr entry = queue_.front();
        queue_.pop_front();
        entry->state = State::Running;
        running_.push_back(entry);
        lock.unlock();
        std::optional<TViewPicture> result =
            decodeForView(entry->bytes, entry->target, {&buffers_, &entry->cancel});
        lock.lock();
        std::erase(running_, entry);
        if (entry->cancel.requested()) {
            ++cancelled_;
            result.reset();
        } else {
            ++decodes_;
        }
        if (result && entry->kept) {
            const std::size_t cost = heldBytes(entry->bytes, *result);
            if (cost <= entry->cost)
                recost(entry, cost);
            else if (chargeLettingGoOwn(cost - entry->cost, entry))
                entry->cost = cost; // the decode needed more than its header told
            else if (entry->waiters > 0)
                recost(entry, cost); // handed over at once, beyond the budget if it must
            else
                drop(entry); // no room after all: decoded when shown, as without decoding ahead
        }
        if (result && (entry->kept || entry->waiters > 0)) {
            if (!entry->kept)
                entry->cost = heldBytes(entry->bytes, *result);
            entry->result = std::move(*result);
            result.reset();
        }
        entry->state = State::Ready;
        if (!entry->result && entry->kept)
            drop(entry);
        changed_.notify_all();
        lock.unlock();
        result.reset(); // not kept: let go of it outside the lock
        if (onFinished_)
            onFinished_();
        lock.lock();
    }
}

std::size_t TPicturePrefetcher::budget() const {
    return account_.budget().limit();
}

void TPicturePrefetcher::setBudget(std::size_t bytes) {
    account_.budget().setLimit(bytes);
    account_.budget().makeRoom();
}

void TPicturePrefetcher::usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
    if (!budget)
        return;
    {
        std::lock_guard lock(mutex_);
        account_.use(budget);
    }
    buffers_.usePictureBudget(budget);
    budget->makeRoom();
}

std::size_t TPicturePrefetcher::chargedBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t total = animationBytes_;
    for (const EntryPtr& entry : entries_)
        total += entry->cost;
    return total + buffers_.heldBytes();
}

std::size_t TPicturePrefetcher::shownBytes() const {
    std::lock_guard lock(mutex_);
    return (shown_ ? shown_->cost : 0) + animationBytes_;
}

void TPicturePrefetcher::setAnimationBytes(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        account_.release(animationBytes_);
        account_.charge(bytes); // the shown picture's: it stays
        animationBytes_ = bytes;
    }
    account_.budget().makeRoom();
}

int TPicturePrefetcher::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

int TPicturePrefetcher::cancelledDecodes() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool TPicturePrefetcher::decoding() const {
    return decodingNow() > 0;
}

int TPicturePrefetcher::decodingNow() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(running_.begin(), running_.end(),
                                          [](const EntryPtr& e) { return e->cancel.polls() > 0; }));
}

bool TPicturePrefetcher::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && running_.empty();
}

void TPicturePrefetcher::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && running_.empty(); });
}

} // namespace blobview
