/*
 * Builds the context menu of a picture view afresh on each call, so its check marks and enabled
 * items reflect the view's state at that moment. Choosing an item calls back into the view, the
 * clipboard and information functions or the full screen toggle. The menu is a local object run
 * modally, and the view's own hook can extend it before it opens.
 */
#include "view/ViewMenu.h"

#include "core/ErrorGuard.h"
#include "view/AnimationPlayer.h"
#include "view/DBImage.h"
#include "view/PictureClipboard.h"
#include "view/PictureInfo.h"

#include <QActionGroup>
#include <QMenu>

namespace blobview {

void toggleFullScreen(QWidget& widget) {
    QWidget* window = widget.window();
    // Flipping only this one flag leaves the others, such as maximized, in place for when full
    // screen ends.
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void showViewMenu(TDBImage& view, QPoint globalPos) {
    QMenu menu(&view);
    // The group is exclusive by default, so at most one mode carries the check mark.
    auto* modes = new QActionGroup(&menu);
    const auto addMode = [&](const char* text, bool checked, auto choose) {
        QAction* action = menu.addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setChecked(checked);
        modes->addAction(action);
        // `choose` is captured by value because the parameter is gone by the time the item is
        // triggered.
        QObject::connect(action, &QAction::triggered, &menu, [choose] { guarded(choose); });
    };
    const TViewMode mode = view.viewMode();
    addMode("Stretch", mode == TViewMode::Stretch,
            [&view] { view.setViewMode(TViewMode::Stretch); });
    addMode("Fit", mode == TViewMode::Fit, [&view] { view.setViewMode(TViewMode::Fit); });
    // At any other zoom, say 2, none of the three modes is checked.
    addMode("Actual size", mode == TViewMode::Zoom && view.zoom() == 1,
            [&view] { view.setZoom(1); });
    menu.addSeparator();
    // Fixed at the point where the menu was asked for, since the pointer has moved onto the menu
    // by the time an item is chosen.
    const QPointF at = view.mapFromGlobal(QPointF(globalPos));
    QObject::connect(menu.addAction("Zoom in"), &QAction::triggered, &menu,
                     [&view, at] { guarded([&] { view.zoomBy(1, at); }); });
    QObject::connect(menu.addAction("Zoom out"), &QAction::triggered, &menu,
                     [&view, at] { guarded([&] { view.zoomBy(-1, at); }); });
    menu.addSeparator();
    QAction* copy = menu.addAction("Copy picture");
    copy->setShortcut(QKeySequence::Copy); // shown beside the item; the window's key does it
    copy->setEnabled(view.picture() != nullptr);
    QObject::connect(copy, &QAction::triggered, &menu, [&view] { copyPicture(view); });
    QObject::connect(menu.addAction("Picture information..."), &QAction::triggered, &menu,
                     [&view] { guarded([&] { showPictureInformation(view); }); });
    QAction* play = menu.addAction("Play animation");
    play->setCheckable(true);
    play->setChecked(view.animationPlaying());
    // A running animation keeps the item enabled whatever the picture test says, so it can still
    // be stopped.
    play->setEnabled(view.animationPlaying() || (view.picture() && isAnimation(*view.picture())));
    QObject::connect(play, &QAction::triggered, &menu, [&view] {
        guarded([&] { view.setAnimationPlaying(!view.animationPlaying()); });
    });
    QAction* full = menu.addAction("Full screen");
    full->setCheckable(true);
    full->setChecked(view.window()->isFullScreen());
    QObject::connect(full, &QAction::triggered, &menu, [&view] { toggleFullScreen(view); });
    // The hook runs last, so its items land below the built-in ones, after a separator.
    if (view.onMenu()) {
        menu.addSeparator();
        view.onMenu()(menu);
    }
    menu.exec(globalPos);
}

} // namespace blobview
