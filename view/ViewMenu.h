#pragma once

#include <QPoint>

class QWidget;

namespace blobview {

class TDBImage;

/// The picture view's context menu at `globalPos`: the view modes, zooming and full screen.
void showViewMenu(TDBImage& view, QPoint globalPos);

/// Turns full screen on or off for the window that holds `widget`.
void toggleFullScreen(QWidget& widget);

} // namespace blobview
