#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace blobview {

/// Passes the window system's close requests for one window on to that window also while a
/// modal dialog is open. The toolkit drops a close request for a window that a modal dialog
/// blocks, so the close box of the main window would do nothing while the error dialog or the
/// delete confirmation is up, and the request would be lost; closing the main window always
/// ends the program. Does nothing where the window system is not X11.
class TCloseRequests : public QAbstractNativeEventFilter {
public:
    /// Starts passing on close requests for `window` (installs itself in the application).
    static std::unique_ptr<TCloseRequests> forWindow(QWidget& window);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    TCloseRequests(QWidget& window, std::uint32_t protocols, std::uint32_t deleteWindow);

    QPointer<QWidget> window_;
    std::uint32_t protocols_;    ///< the atom WM_PROTOCOLS
    std::uint32_t deleteWindow_; ///< the atom WM_DELETE_WINDOW
};

} // namespace blobview
