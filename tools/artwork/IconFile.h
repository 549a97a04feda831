#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace artwork {

/// An icon file holding every image as a 32-bit entry: images of 256 pixels as PNG (the
/// usual form for that size), smaller ones as bottom-up BGRA bitmaps with an AND mask.
/// Qt's own icon writer stores one image only.
QByteArray icoFile(const std::vector<QImage>& images);

} // namespace artwork
