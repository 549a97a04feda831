#pragma once

#include "picture/Picture.h"
#include "view/ViewPicture.h"

#include <QImage>
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace blobview {

/// Plays a picture's animation: a worker composes the frames one ahead, converts and turns
/// each as the still picture is (so the first frame is the still), and scales it for the
/// paint target; a timer on the calling (GUI) thread shows each after the delay of the one
/// before it, so the GUI thread never decodes. Plays as often as the file says, then stays on
/// the last frame. A frame the worker could not decode (damaged data) ends the playing there.
class TAnimationPlayer : public QObject {
public:
    /// `show` receives each frame's raster, painted for the target; `charge` the bytes the
    /// playing holds (its canvases and frames), 0 once it has stopped.
    TAnimationPlayer(std::function<void(QImage)> show, std::function<void(std::size_t)> charge);
    /// stop(), without telling the charge.
    ~TAnimationPlayer() override;
    TAnimationPlayer(const TAnimationPlayer&) = delete;
    TAnimationPlayer& operator=(const TAnimationPlayer&) = delete;

    /// Starts playing the picture's animation for `target`, after stopping what played. False,
    /// and nothing played, when the picture holds no animation.
    bool play(std::shared_ptr<const TPicture> picture, const TPaintTarget& target);
    /// Stops at once: no frame is shown after this returns; the worker is ended.
    void stop();
    /// From now on frames are painted for this target.
    void setTarget(const TPaintTarget& target);

    /// Between play() and stop(), also once the last play has ended.
    bool playing() const { return worker_.joinable(); }
    /// Frames shown since play() (for tests).
    int framesShown() const { return shown_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        TPaintTarget target;
        std::optional<std::pair<QImage, int>> ready; ///< the next frame, painted, and its delay
        bool stopping = false;
        TDecodeCancel cancel;
    };

    static void work(const std::shared_ptr<Shared>& shared,
                     std::unique_ptr<class TAnimation> animation,
                     std::shared_ptr<const TPicture> picture, TOrientation orientation,
                     QObject* receiver, int generation);
    void frameReady(int generation);
    void showDue();

    std::function<void(QImage)> show_;
    std::function<void(std::size_t)> charge_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    QTimer timer_;
    bool due_ = false; ///< the frame shown has had its time
    int generation_ = 0;
    int shown_ = 0;
};

/// Whether the picture's bytes hold an animation that can be played.
bool isAnimation(const TPicture& picture);

} // namespace blobview
