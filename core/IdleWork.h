#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace blobview {

/// Work done a small slice at a time on the thread that started it, whenever its event loop has
/// handled what the window system brought: a user's click never waits for more than one slice.
/// Without an application object (a command-line tool) nothing runs.
class TIdleWork {
public:
    /// `slice` does one piece of the work and tells whether more is left; it must not throw.
    explicit TIdleWork(std::function<bool()> slice);
    ~TIdleWork();
    TIdleWork(const TIdleWork&) = delete;
    TIdleWork& operator=(const TIdleWork&) = delete;

    /// Slices run from the event loop's next turn on, until one says that nothing is left.
    void start();
    /// No further slice runs (until started again).
    void stop() noexcept;
    bool running() const;

private:
    std::function<bool()> slice_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace blobview
