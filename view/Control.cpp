#include "view/Control.h"

#include "view/GeometrySettings.h"

namespace blobview {

TControl::TControl(TComponent* owner) : QWidget(nullptr), TComponent(owner) {}

void TControl::setParentComponent(TComponent* parent) {
    if (auto* widget = dynamic_cast<QWidget*>(parent)) {
        setParent(widget);
        show(); // visible with its window
    }
}

void TControl::addControlSettings(TClassInfo& info) {
    addGeometrySettings<TControl>(info, {"Width"}, {"Height"});
    info.ignored("TabOrder"); // controls of this program take no keyboard focus
}

} // namespace blobview
