#include "view/AnimationPlayer.h"

#include "picture/Animation.h"
#include "picture/ColourConversion.h"

#include <QMetaObject>
#include <new>

namespace blobview {

namespace {

std::size_t rasterBytes(QSize size) {
    return std::size_t(std::max(size.width(), 0)) * std::size_t(std::max(size.height(), 0)) * 4;
}

/// What playing holds at most: the canvas, what a frame to be restored covered and the frame
/// in hand on the worker (and its turned copy when the picture is turned), and two painted
/// frames (the one shown and the next).
std::size_t playingBytes(QSize canvas, const TPaintTarget& target, TOrientation orientation) {
    const bool scaled =
        target.mode == TViewMode::Fit || (target.mode == TViewMode::Stretch && target.stretch);
    const std::size_t canvases = orientation == TOrientation::Normal ? 3 : 4;
    return canvases * rasterBytes(canvas) +
           2 * (scaled ? rasterBytes(target.deviceSize) : rasterBytes(canvas));
}

} // namespace

bool isAnimation(const TPicture& picture) {
    return openAnimation(picture.sourceBytes()) != nullptr;
}

TAnimationPlayer::TAnimationPlayer(std::function<void(QImage)> show,
                                   std::function<void(std::size_t)> charge)
    : show_(std::move(show)), charge_(std::move(charge)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        due_ = true;
        showDue();
    });
}

TAnimationPlayer::~TAnimationPlayer() {
    charge_ = nullptr;
    stop();
}

bool TAnimationPlayer::play(std::shared_ptr<const TPicture> picture, const TPaintTarget& target) {
    stop();
    if (!picture)
        return false;
    std::unique_ptr<TAnimation> animation = openAnimation(picture->sourceBytes());
    if (!animation)
        return false;
    // Each frame is turned as the still picture is (see loadPictureField).
    const TOrientation orientation =
        target.orientation == TOrientationUse::Apply
            ? pictureOrientation(picture->format().kind, picture->sourceBytes())
            : TOrientation::Normal;
    shared_ = std::make_shared<Shared>();
    shared_->target = target;
    ++generation_;
    shown_ = 0;
    due_ = true; // the first frame is shown once it is ready, and has its time from then on
    if (charge_)
        charge_(playingBytes(animation->size(), target, orientation));
    worker_ = std::thread(work, shared_, std::move(animation), std::move(picture), orientation,
                          this, generation_);
    return true;
}

void TAnimationPlayer::stop() {
    if (!worker_.joinable())
        return;
    ++generation_; // a frame already on its way is not shown
    timer_.stop();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->cancel.request();
    }
    shared_->changed.notify_all();
    worker_.join();
    shared_.reset();
    if (charge_)
        charge_(0);
}

void TAnimationPlayer::setTarget(const TPaintTarget& target) {
    if (!shared_)
        return;
    std::lock_guard lock(shared_->mutex);
    shared_->target = target;
}

void TAnimationPlayer::work(const std::shared_ptr<Shared>& shared,
                            std::unique_ptr<TAnimation> animation,
                            std::shared_ptr<const TPicture> picture, TOrientation orientation,
                            QObject* receiver, int generation) {
    const std::int64_t frames = animation->frameCount();
    const std::int64_t plays = animation->plays();
    const TDecodeContext context{nullptr, &shared->cancel};
    // The file's colour is turned into sRGB in every frame, as in the still picture (see
    // decodeImage); the conversion is made once, with the first frame.
    std::optional<std::unique_ptr<TColourConversion>> colour;
    for (std::int64_t made = 0;;) {
        TPaintTarget target;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->ready; });
            if (shared->stopping)
                return;
            target = shared->target;
        }
        std::optional<std::pair<QImage, int>> frame;
        bool ended = false;
        try {
            if (!colour)
                colour = TColourConversion::toSrgb(
                    findColourSource(picture->format().kind, picture->sourceBytes()));
            TAnimationFrame next = animation->next(context);
            if (*colour)
                (*colour)->convert(next.canvas);
            context.throwIfCancelled();
            QImage seen = orientedImage(next.canvas, orientation);
            if (seen.isNull())
                throw std::bad_alloc(); // the turned copy could not be made
            const TPicture shown(picture->format(), std::move(seen), picture->size(), nullptr, 0,
                                 0);
            frame.emplace(paintedRaster(&shown, target), next.delay);
            ++made;
            ended = plays > 0 && made >= frames * plays;
        } catch (const EDecodeCancelled&) {
            return;
        } catch (const std::exception&) {
            ended = true; // damaged data or no memory: the frames so far were all there is
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping)
                return;
            shared->ready = std::move(frame);
        }
        QMetaObject::invokeMethod(
            receiver,
            [receiver, generation] {
                static_cast<TAnimationPlayer*>(receiver)->frameReady(generation);
            },
            Qt::QueuedConnection);
        if (ended)
            return;
    }
}

void TAnimationPlayer::frameReady(int generation) {
    if (generation == generation_ && due_)
        showDue();
}

void TAnimationPlayer::showDue() {
    if (!shared_)
        return;
    std::optional<std::pair<QImage, int>> frame;
    {
        std::lock_guard lock(shared_->mutex);
        frame = std::move(shared_->ready);
        shared_->ready.reset();
    }
    if (!frame)
        return; // shown once the worker has it ready, or the last play has ended
    shared_->changed.notify_all();
    due_ = false;
    ++shown_;
    show_(std::move(frame->first));
    timer_.start(frame->second);
}

} // namespace blobview
