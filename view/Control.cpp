#include "view/Control.h"

namespace blobview {

TControl::TControl(TComponent* owner) : QWidget(nullptr), TComponent(owner) {}

void TControl::setParentComponent(TComponent* parent) {
    if (auto* widget = dynamic_cast<QWidget*>(parent)) {
        setParent(widget);
        show(); // visible with its window
    }
}

void TControl::addControlSettings(TClassInfo& info) {
    info.value("Left",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TControl>(c);
                   w.move(int(v.asInteger()), w.y());
               })
        .value("Top",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TControl>(c);
                   w.move(w.x(), int(v.asInteger()));
               })
        .value("Width",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TControl>(c);
                   w.resize(int(v.asInteger()), w.height());
               })
        .value("Height",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TControl>(c);
                   w.resize(w.width(), int(v.asInteger()));
               })
        .ignored("TabOrder"); // controls of this program take no keyboard focus
}

} // namespace blobview
