#include "view/ThumbnailPool.h"

#include "core/Errors.h"
#include "picture/ExifThumbnail.h"
#include "view/ViewPicture.h"

#include <algorithm>
#include <system_error>

namespace blobview {

TThumbnail decodeThumbnail(const TSharedPictureBytes& field, QSize cell, TOrientationUse use,
                           const TDecodeContext& context) {
    TThumbnail thumbnail;
    if (!field || field->empty())
        return thumbnail;
    TPaintTarget target;
    target.deviceSize = cell;
    target.orientation = use;
    target.mode = TViewMode::Fit;
    // A JPEG's own thumbnail where it is large enough spares decoding the whole picture.
    if (const auto exif = loadExifThumbnail(field, cell, context, use)) {
        thumbnail.image = paintedRaster(exif.get(), target);
        thumbnail.format = QString::fromUtf8(exif->format().name);
        thumbnail.size = exif->size();
        return thumbnail;
    }
    const TViewPicture shown = decodeForView(field, target, context);
    if (shown.error) {
        try {
            std::rethrow_exception(shown.error);
        } catch (const EDecodeCancelled&) {
            throw;
        } catch (const Exception& e) {
            thumbnail.error = QString::fromStdString(e.message());
        } catch (const std::exception& e) {
            thumbnail.error = QString::fromUtf8(e.what());
        }
        return thumbnail;
    }
    if (!shown.picture) {
        // The view shows such a field empty; the sheet says why.
        thumbnail.error = "The bytes hold no picture in a format this program reads";
        return thumbnail;
    }
    thumbnail.image = shown.painted;
    thumbnail.format = QString::fromUtf8(shown.picture->format().name);
    thumbnail.size = shown.picture->size();
    return thumbnail;
}

std::size_t thumbnailBytes(const TThumbnail& thumbnail) {
    return static_cast<std::size_t>(thumbnail.image.sizeInBytes()) +
           static_cast<std::size_t>(thumbnail.error.size() + thumbnail.format.size()) * 2;
}

std::vector<int> thumbnailOrder(int first, int last, int count, int direction) {
    std::vector<int> order;
    first = std::max(first, 1);
    last = std::min(last, count);
    if (first > last)
        return order;
    for (int n = first; n <= last; ++n)
        order.push_back(n);
    const int screen = last - first + 1;
    if (direction >= 0)
        for (int n = last + 1; n <= std::min(count, last + screen); ++n)
            order.push_back(n);
    else
        for (int n = first - 1; n >= std::max(1, first - screen); --n)
            order.push_back(n);
    return order;
}

int TThumbnailPool::defaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

TThumbnailPool::TThumbnailPool(Done done, int workers, Decode decode)
    : done_(std::move(done)), decode_(std::move(decode)), workers_(std::max(1, workers)) {
    if (!decode_)
        decode_ = [](const TSharedPictureBytes& bytes, QSize cell, const TDecodeContext& c) {
            return decodeThumbnail(bytes, cell, TOrientationUse::Apply, c);
        };
    // The workers start as the decodes are asked for (see schedule): a pool nobody asks
    // anything of costs no thread.
    threads_.reserve(std::size_t(workers_));
}

TThumbnailPool::~TThumbnailPool() {
    stop();
}

std::vector<std::uint64_t> TThumbnailPool::schedule(std::vector<Request> wanted) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return {};
    const auto isWanted = [&](const Request& r) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const Request& w) { return w.key == r.key && w.cell == r.cell; });
    };
    for (const auto& job : running_)
        if (!isWanted(job->request))
            job->cancel.request();
    // What is under way already is not asked for twice.
    std::erase_if(wanted, [&](const Request& w) {
        return std::any_of(running_.begin(), running_.end(), [&](const auto& job) {
            return !job->cancel.requested() && job->request.key == w.key &&
                   job->request.cell == w.cell;
        });
    });
    // A request without bytes keeps those it was queued with before; none, it is dropped.
    for (Request& w : wanted)
        if (!w.bytes)
            for (const Request& q : queue_)
                if (q.key == w.key && q.cell == w.cell)
                    w.bytes = q.bytes;
    std::vector<std::uint64_t> dropped;
    for (const Request& w : wanted)
        if (!w.bytes)
            dropped.push_back(w.key);
    std::erase_if(wanted, [](const Request& w) { return !w.bytes; });
    queue_.assign(std::make_move_iterator(wanted.begin()), std::make_move_iterator(wanted.end()));
    startWorker();
    changed_.notify_all();
    return dropped;
}

void TThumbnailPool::startWorker() {
    // As many workers as there is work for, up to the most. One is started here, and each
    // starts the next as it begins while more are wanted: the caller (the window) pays for one
    // thread's start, not for all of them.
    if (stopping_ || threads_.size() >= std::size_t(workers_) ||
        threads_.size() >= running_.size() + queue_.size())
        return;
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        if (threads_.empty())
            throw; // no worker at all: the caller hears of it
        // The workers there are do the work.
    }
}

void TThumbnailPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        for (const auto& job : running_)
            job->cancel.abandon(); // no decode is waited for as the sheet goes
        changed_.notify_all();
    }
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void TThumbnailPool::work() {
    std::unique_lock lock(mutex_);
    startWorker();
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        auto job = std::make_shared<Job>();
        job->request = std::move(queue_.front());
        queue_.pop_front();
        running_.push_back(job);
        lock.unlock();
        TThumbnail result;
        bool cancelled = false;
        try {
            result = decode_(job->request.bytes, job->request.cell, {nullptr, &job->cancel});
        } catch (const EDecodeCancelled&) {
            cancelled = true;
        }
        cancelled = cancelled || job->cancel.requested();
        job->request.bytes.reset(); // the worker holds on to no field's bytes
        if (!cancelled)
            done_(job->request.key, job->request.cell, std::move(result));
        lock.lock();
        std::erase(running_, job);
        ++(cancelled ? cancelled_ : decodes_);
        changed_.notify_all();
    }
}

int TThumbnailPool::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

int TThumbnailPool::cancelledDecodes() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t TThumbnailPool::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool TThumbnailPool::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && running_.empty();
}

void TThumbnailPool::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() || stopping_) && running_.empty(); });
}

} // namespace blobview
