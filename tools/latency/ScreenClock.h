#pragma once

#include <chrono>
#include <optional>

struct _XDisplay; // Xlib's display; its header is kept out of files that include Qt's

namespace blobview::latency {

/// An X window id.
using WindowId = unsigned long;

/// A rectangle in the client coordinates of the measured window.
struct Area {
    int x, y, width, height;
};

/// Presses a button of a window through XTest and times how long until the window's content
/// changes inside an area, from the X damage events of the window.
class ScreenClock {
public:
    using Duration = std::chrono::duration<double, std::milli>;

    /// Opens the display of $DISPLAY and watches `window`; throws std::runtime_error when the
    /// display or an extension is missing.
    explicit ScreenClock(WindowId window);
    ~ScreenClock();
    ScreenClock(const ScreenClock&) = delete;
    ScreenClock& operator=(const ScreenClock&) = delete;

    /// Clicks at (x, y) of the window; the time from the press to the first damage inside
    /// `watched`, or none when nothing changed there within `timeout`.
    std::optional<Duration> click(int x, int y, Area watched, Duration timeout);
    /// Presses and releases the key `keysym` (an X keysym, e.g. Right) with the pointer at
    /// (x, y) of the window; the time from the press to the first damage inside `watched`, or
    /// none when nothing changed there within `timeout`.
    std::optional<Duration> key(unsigned long keysym, int x, int y, Area watched, Duration timeout);
    /// Clicks at (x, y) `count` times at once, as fast as the server takes them; the time from
    /// the first press to the last change inside `watched` before it stays still for `quiet`.
    Duration burst(int x, int y, int count, Area watched, Duration quiet);
    /// Asks the window to close, as a window manager's close box does (WM_DELETE_WINDOW).
    void requestClose();

private:
    void moveAway();
    void discardEvents();
    /// Moves the pointer to (x, y) of the window and lets what that caused pass.
    void pointAt(int x, int y);
    /// Sends what was pressed at `pressed`; the time from then to the first damage inside
    /// `watched`, or none within `timeout`. The pointer is moved away afterwards.
    std::optional<Duration> answerSince(std::chrono::steady_clock::time_point pressed, Area watched,
                                        Duration timeout);
    /// Waits up to `timeout` for damage inside `watched`; whether there was any.
    bool damaged(Area watched, Duration timeout);

    _XDisplay* display_;
    WindowId window_;
    int damageEvent_ = 0;
    unsigned long damage_ = 0;
};

} // namespace blobview::latency
