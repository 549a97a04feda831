#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace artwork {

struct NamedImage {
    QString resourceName;
    QImage image;
};

/// The ten 16 x 16 navigator glyphs, in button order, on a transparent background.
std::vector<NamedImage> navigatorGlyphs();

/// The application icon drawn at `size` x `size` pixels.
QImage applicationIcon(int size);

} // namespace artwork
