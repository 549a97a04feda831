#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QEvent;

namespace blobview {

/// User input that arrives while the program waits for work on another thread: held, and
/// delivered in the order it came once the last wait is over, as the window system would have
/// delivered it to a window that did not answer meanwhile. So a click made while a picture
/// decodes does what it would have done after it, and record operations, their notifications
/// and error boxes keep their order; paints and close requests go on meanwhile.
///
/// Keys are delivered to the widget that has the focus when they are, where the window's
/// shortcuts see them first; mouse input to its window, unless a modal dialog blocks that
/// window by then, which drops it as the toolkit would.
class THeldInput : public QObject {
public:
    /// The one for this application (made on first use, on the window thread).
    static THeldInput& instance();

    /// A wait begins: input is held from now on.
    void begin();
    /// A wait ends: once none is left, what was held is delivered, from the event loop.
    void end();
    /// Runs `action` from the event loop once no wait is under way, after the input held before
    /// it: for what arrives outside the input held (a drop, which the window system delivers
    /// meanwhile) and must not run inside a record operation. Dropped if `context` is gone.
    void later(QObject* context, std::function<void()> action);
    /// Whether a wait is under way (a record operation may be waiting for its picture).
    bool waiting() const { return waits_ > 0; }
    /// Input events held now (for tests).
    std::size_t heldCount() const { return held_.size(); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    THeldInput();
    void deliver();

    struct Held {
        QPointer<QObject> window;      ///< or the context of an action
        std::unique_ptr<QEvent> event; ///< none for an action
        std::function<void()> action;
    };
    std::deque<Held> held_;
    int waits_ = 0;
    bool delivering_ = false; ///< a held event is being delivered, outside any wait
};

} // namespace blobview
