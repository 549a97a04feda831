/*
 * Binds keyboard shortcuts of a window to actions on one picture view. Each key becomes a shortcut
 * owned by the window; when it fires, the handler checks that the view still exists and is not
 * suspended, then runs the action under the error guard. The view is held weakly because the
 * shortcuts can outlive it.
 */
#include "view/ViewKeys.h"

#include "core/ErrorGuard.h"
#include "view/DBImage.h"
#include "view/Form.h"
#include "view/PictureClipboard.h"
#include "view/PictureInfo.h"
#include "view/ViewMenu.h"

#include <QCursor>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <functional>
#include <optional>

namespace blobview {

void addViewKeys(TForm& window, TDBImage& view) {
    const QPointer<TDBImage> target(&view);
    // Dereferences `target` unchecked, so call it only from a bound action, which runs after the
    // handler's null test. The position is read at the key press, not at binding.
    const auto pointer = [target]() -> std::optional<QPointF> {
        const QPoint at = target->mapFromGlobal(QCursor::pos());
        if (!target->rect().contains(at))
            return std::nullopt;
        return QPointF(at);
    };
    // The picture's keys do nothing while the view stands aside (the contact sheet shown in
    // its place); those of the window go on.
    const auto bind = [&](std::initializer_list<QKeySequence> keys,
                          std::function<void(TDBImage&)> action, bool ofPicture = true) {
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, &window);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, &window, [target, action, ofPicture] {
                if (target && !(ofPicture && target->suspended()))
                    guarded([&] { action(*target); });
            });
        }
    };
    // On many layouts plus is Shift with the equals key, so the plain equals key zooms in too.
    bind({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
         [pointer](TDBImage& v) { v.zoomBy(1, pointer()); });
    bind({QKeySequence(Qt::Key_Minus)}, [pointer](TDBImage& v) { v.zoomBy(-1, pointer()); });
    bind({QKeySequence(Qt::Key_0)}, [](TDBImage& v) { v.setViewMode(TViewMode::Fit); });
    bind({QKeySequence(Qt::Key_1)}, [](TDBImage& v) { v.setZoom(1); });
    bind({QKeySequence::Copy}, [](TDBImage& v) { copyPicture(v); });
    bind({QKeySequence(Qt::CTRL | Qt::Key_I)}, [](TDBImage& v) { showPictureInformation(v); });
    // Passing false for `ofPicture` keeps this key and Escape working while the view is suspended.
    bind(
        {QKeySequence(Qt::Key_F11)}, [](TDBImage& v) { toggleFullScreen(v); }, false);
    bind(
        {QKeySequence(Qt::Key_Escape)},
        [](TDBImage& v) {
            // The toggle flips the state, so without this test Escape would enter full screen from
            // a normal window.
            if (v.window()->isFullScreen())
                toggleFullScreen(v);
        },
        false);
}

} // namespace blobview
