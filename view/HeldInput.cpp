#include "view/HeldInput.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace blobview {

namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

/// The widget a top-level window shows.
QWidget* widgetOf(QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

} // namespace

THeldInput::THeldInput() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

THeldInput& THeldInput::instance() {
    static THeldInput* input = new THeldInput(); // owned by the application object
    return *input;
}

void THeldInput::begin() {
    ++waits_;
}

void THeldInput::end() {
    if (--waits_ == 0 && !held_.empty())
        QMetaObject::invokeMethod(this, &THeldInput::deliver, Qt::QueuedConnection);
}

void THeldInput::later(QObject* context, std::function<void()> action) {
    held_.push_back({context, nullptr, std::move(action)});
    if (waits_ == 0 && held_.size() == 1)
        QMetaObject::invokeMethod(this, &THeldInput::deliver, Qt::QueuedConnection);
}

bool THeldInput::eventFilter(QObject* receiver, QEvent* event) {
    // Held while a wait lasts, and after it for as long as earlier input waits to be delivered.
    const bool holding = waits_ > 0 || (!held_.empty() && !delivering_);
    if (!holding)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken as overridden, so no shortcut fires now: the key press that follows reaches
        // its window and is held with the rest.
        event->accept();
        return true;
    }
    if (!receiver->isWindowType() || !isInput(event->type()))
        return false;
    held_.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void THeldInput::deliver() {
    while (waits_ == 0 && !held_.empty()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        if (next.action) {
            if (next.window) {
                const bool delivering = std::exchange(delivering_, true);
                next.action();
                delivering_ = delivering;
            }
            continue;
        }
        auto* window = qobject_cast<QWindow*>(next.window.data());
        if (!window)
            continue;
        QObject* target = window;
        const QEvent::Type type = next.event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            // Sent to a widget, a key press goes to the window's shortcuts first.
            target = QApplication::focusWidget() ? QApplication::focusWidget()
                                                 : QApplication::activeModalWidget();
            if (!target)
                target = widgetOf(window);
        } else if (QWidget* modal = QApplication::activeModalWidget();
                   modal && modal->windowHandle() != window) {
            continue; // a dialog blocks the window now
        }
        if (!target)
            continue;
        const bool delivering = std::exchange(delivering_, true);
        QCoreApplication::sendEvent(target, next.event.get());
        delivering_ = delivering;
    }
}

} // namespace blobview
