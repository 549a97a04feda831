#include "app/CloseRequests.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace blobview {

namespace {

std::uint32_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

TCloseRequests::TCloseRequests(QWidget& window, std::uint32_t protocols, std::uint32_t deleteWindow)
    : window_(&window), protocols_(protocols), deleteWindow_(deleteWindow) {}

std::unique_ptr<TCloseRequests> TCloseRequests::forWindow(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    const std::uint32_t protocols = atom(x11->connection(), "WM_PROTOCOLS");
    const std::uint32_t deleteWindow = atom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return nullptr;
    std::unique_ptr<TCloseRequests> filter(new TCloseRequests(window, protocols, deleteWindow));
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    return filter;
}

bool TCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    if (request->format != 32 || request->type != protocols_ ||
        request->data.data32[0] != deleteWindow_ || request->window != window_->internalWinId())
        return false;
    // Whether a dialog blocks the window is known only when the request is delivered: input
    // read before it may open one first. A close the program asks for reaches the window in
    // either case and goes the usual way from there; the dialogs go as the event loops end.
    QMetaObject::invokeMethod(
        window_,
        [window = window_] {
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace blobview
