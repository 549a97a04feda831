#pragma once

#include "core/ClassRegistry.h"

#include <QWidget>

namespace blobview {

/// Adds the position and size settings of a widget component of class `W`: `Left` and `Top`
/// move it, and each name in `widths` and `heights` sets one side of its size.
template <class W>
void addGeometrySettings(TClassInfo& info, std::initializer_list<const char*> widths,
                         std::initializer_list<const char*> heights) {
    info.value("Left", [](TComponent& c, const TValue& v) {
        auto& w = as<W>(c);
        w.move(int(v.asInteger()), w.y());
    });
    info.value("Top", [](TComponent& c, const TValue& v) {
        auto& w = as<W>(c);
        w.move(w.x(), int(v.asInteger()));
    });
    for (const char* name : widths)
        info.value(name, [](TComponent& c, const TValue& v) {
            auto& w = as<W>(c);
            w.resize(int(v.asInteger()), w.height());
        });
    for (const char* name : heights)
        info.value(name, [](TComponent& c, const TValue& v) {
            auto& w = as<W>(c);
            w.resize(w.width(), int(v.asInteger()));
        });
}

} // namespace blobview
