#pragma once

#include "picture/DecodeContext.h"
#include "picture/Orientation.h"
#include "picture/PictureBytes.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace blobview {

/// A picture field as a contact sheet's cell shows it: the picture fitted into the cell, what
/// is known about it, or why it cannot be shown.
struct TThumbnail {
    QImage image;   ///< fitted into the cell; null for no picture or an error
    QString format; ///< the picture format's name
    QSize size;     ///< the picture's full size, turned as shown
    QString error;  ///< why the field cannot be shown; empty when it can (or holds nothing)
};

/// Decodes a picture field for a cell of `cell` device pixels, at the smallest scale the
/// decoder offers that covers the cell, or from a JPEG's Exif thumbnail where that covers it
/// (see loadExifThumbnail). A decoding error is kept in the result; only a
/// cancelled decode throws (EDecodeCancelled). Safe on any thread.
TThumbnail decodeThumbnail(const TSharedPictureBytes& field, QSize cell, TOrientationUse use,
                           const TDecodeContext& context);

/// The bytes a thumbnail holds.
std::size_t thumbnailBytes(const TThumbnail& thumbnail);

/// The record numbers (1-based, of `count`) whose thumbnails are wanted, most wanted first:
/// the cells in view (`first` to `last`), then the next screen of as many in the direction of
/// the last scroll (`direction` > 0 down, < 0 up).
std::vector<int> thumbnailOrder(int first, int last, int count, int direction);

/// Decodes thumbnails on a pool of worker threads, in the order last asked for. Each request
/// is known by its key; asking again replaces the whole queue, so what the caller wants first
/// (the cells in view) is decoded first, and a decode under way whose key is no longer asked
/// for is cancelled (its decoder stops at its next row). Results are handed to `done` on the
/// worker that made them; a cancelled decode hands over nothing. The workers see nothing but
/// the bytes handed to them.
class TThumbnailPool {
public:
    struct Request {
        std::uint64_t key = 0;
        TSharedPictureBytes bytes;
        QSize cell;
    };
    using Decode =
        std::function<TThumbnail(const TSharedPictureBytes&, QSize, const TDecodeContext&)>;
    using Done = std::function<void(std::uint64_t key, QSize cell, TThumbnail thumbnail)>;

    /// One worker a core, at most 8.
    static int defaultWorkers();

    /// At most `workers` workers, started as the first decodes are asked for.
    explicit TThumbnailPool(Done done, int workers = defaultWorkers(), Decode decode = {});
    /// stop().
    ~TThumbnailPool();
    TThumbnailPool(const TThumbnailPool&) = delete;
    TThumbnailPool& operator=(const TThumbnailPool&) = delete;

    /// Decodes `wanted` in this order, in place of everything asked for before. A request
    /// without bytes stands for the same request queued before, with its bytes (the caller need
    /// not read them again); one that is neither queued nor under way is dropped, and its key
    /// returned: its result has been handed over already, or it never comes.
    std::vector<std::uint64_t> schedule(std::vector<Request> wanted);
    /// Cancels the decodes under way, drops the queue and ends the workers.
    void stop();

    /// The most workers that decode at once.
    int workers() const { return workers_; }
    /// Decodes finished and handed over (for measuring and tests).
    int decodes() const;
    /// Decodes begun and given up when cancelled.
    int cancelledDecodes() const;
    /// Requests waiting for a worker.
    std::size_t queued() const;
    bool idle() const;
    /// Waits until nothing is queued or under way (for tests and measuring).
    void waitUntilIdle() const;

private:
    struct Job {
        Request request;
        TDecodeCancel cancel;
    };
    void work();
    /// Starts one more worker if there is work for it (under the lock).
    void startWorker();

    Done done_;
    Decode decode_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Request> queue_;
    std::vector<std::shared_ptr<Job>> running_;
    int decodes_ = 0;
    int cancelled_ = 0;
    bool stopping_ = false;
    int workers_;
    std::vector<std::thread>
        threads_; ///< started as work comes, up to workers_; joined once stopping_
};

} // namespace blobview
