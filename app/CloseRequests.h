#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace blobview {

/// Takes the window system's close requests for one window and closes the window from the
/// program, which a modal dialog does not stop. The toolkit drops a close request for a window
/// that a modal dialog blocks when the request is delivered, so the close box of the main
/// window did nothing while the error dialog or the delete confirmation was up (or came up
/// from a click just before), and the request was lost; closing the main window always ends
/// the program. Does nothing where the window system is not X11.
class TCloseRequests : public QAbstractNativeEventFilter {
public:
    /// Starts taking the close requests for `window` (installs itself in the application);
    /// null where the window system is not X11.
    static std::unique_ptr<TCloseRequests> forWindow(QWidget& window);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    TCloseRequests(QWidget& window, std::uint32_t protocols, std::uint32_t deleteWindow);

    QPointer<QWidget> window_;
    std::uint32_t protocols_;    ///< the atom WM_PROTOCOLS
    std::uint32_t deleteWindow_; ///< the atom WM_DELETE_WINDOW
};

} // namespace blobview
