/*
 * Fakes pointer and key input through XTest and times the window's reaction by its XDamage events.
 * A timed press places the pointer, empties the event queue, notes the time, queues the input and
 * then waits in damaged() for a change that touches the watched area. Everything runs over one
 * display connection, whose queue also carries the damage events, so old events must be gone
 * before the clock starts. Afterwards the pointer is parked in the corner of the screen again.
 */
#include "ScreenClock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdexcept>

namespace blobview::latency {

ScreenClock::ScreenClock(WindowId window) : display_(XOpenDisplay(nullptr)), window_(window) {
    if (!display_)
        throw std::runtime_error("cannot open the display");
    int damageError = 0, major = 0, minor = 0, xtestEvent = 0, xtestError = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &damageError) ||
        !XTestQueryExtension(display_, &xtestEvent, &xtestError, &major, &minor)) {
        // Closed by hand, since the destructor does not run when the constructor throws.
        XCloseDisplay(display_);
        throw std::runtime_error("the display has no XDamage or no XTest extension");
    }
    // Raw rectangles report each drawing as it happens. The other levels hold back events for
    // damage already reported until it is subtracted, which nothing here does.
    damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
    moveAway();
    XSync(display_, False);
}

ScreenClock::~ScreenClock() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
}

void ScreenClock::moveAway() {
    // Away from the window between clicks, so no hint pops up over the watched area and no
    // hover repaint is taken for the answer.
    const Screen* screen = DefaultScreenOfDisplay(display_);
    XTestFakeMotionEvent(display_, -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1, 0);
}

// The round trip brings in what the server has sent so far, and the loop then drops it, damage
// events included.
void ScreenClock::discardEvents() {
    XSync(display_, False);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

void ScreenClock::pointAt(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest wants root coordinates. They are worked out at each call, so a window that has moved
    // is still hit: with its origin at (100, 50), the point (135, 28) becomes (235, 78).
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
    discardEvents(); // the hover repaint of the button, and anything before it
}

std::optional<ScreenClock::Duration> ScreenClock::click(int x, int y, Area watched,
                                                        Duration timeout) {
    pointAt(x, y);
    // Taken after pointAt, so the pointer move and its round trip are not counted.
    const auto pressed = std::chrono::steady_clock::now();
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    return answerSince(pressed, watched, timeout);
}

std::optional<ScreenClock::Duration> ScreenClock::key(unsigned long keysym, int x, int y,
                                                      Area watched, Duration timeout) {
    // Looked up before the pointer moves, so a missing key throws with nothing sent.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0)
        throw std::runtime_error("the keyboard has no key for the keysym");
    pointAt(x, y); // the window holds the focus under the pointer as after a click
    const auto pressed = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    return answerSince(pressed, watched, timeout);
}

std::optional<ScreenClock::Duration>
ScreenClock::answerSince(std::chrono::steady_clock::time_point pressed, Area watched,
                         Duration timeout) {
    // The faked events may still sit in Xlib's output buffer; this sends them at once.
    XFlush(display_);
    std::optional<Duration> answer;
    if (damaged(watched, timeout))
        answer = std::chrono::steady_clock::now() - pressed;
    // Done after a timeout too, so each press leaves the pointer in the same place.
    moveAway();
    XFlush(display_);
    return answer;
}

bool ScreenClock::damaged(Area watched, Duration timeout) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // Extension event numbers are assigned by the server, hence the base from
            // XDamageQueryExtension.
            if (event.type != damageEvent_ + XDamageNotify)
                continue;
            const XRectangle& a = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
            // Strict comparisons, so rectangles that merely share an edge do not count: an area
            // with x 8 and width 639 ends before 647, and damage starting at 647 misses it.
            if (a.x < watched.x + watched.width && a.x + a.width > watched.x &&
                a.y < watched.y + watched.height && a.y + a.height > watched.y)
                return true;
        }
        // Checked only once the queue is empty, so damage that has already arrived wins over the
        // timeout.
        const Duration waited = std::chrono::steady_clock::now() - start;
        if (waited >= timeout)
            return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // The cast cuts off fractions; the added 1 keeps a rest of 0.4 ms from becoming a zero
        // wait that spins. The result is not needed, as the loop checks both queue and time again.
        poll(&fd, 1, static_cast<int>((timeout - waited).count()) + 1);
    }
}

ScreenClock::Duration ScreenClock::burst(int x, int y, int count, Area watched, Duration quiet) {
    pointAt(x, y);
    const auto pressed = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
    }
    XFlush(display_);
    auto last = pressed;
    // Each change starts a new quiet period. With quiet at 1500 and the last change at 400 ms, the
    // call returns 400 after about 1900 ms; with no change at all it returns 0.
    while (damaged(watched, quiet))
        last = std::chrono::steady_clock::now();
    moveAway();
    XFlush(display_);
    return last - pressed;
}

// Only sends the request and does not wait for the window to go. With an empty event mask the
// server delivers the message to the client that created the window.
void ScreenClock::requestClose() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
}

} // namespace blobview::latency
