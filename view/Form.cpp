#include "view/Form.h"

#include "core/ErrorGuard.h"
#include "view/GeometrySettings.h"

#include <QCloseEvent>

namespace blobview {

TForm::TForm(TComponent* owner) : QWidget(nullptr), TComponent(owner) {
    setAttribute(Qt::WA_DeleteOnClose, false); // the application destroys it, not Qt
    // Hints pop up under a resting pointer also while another window is active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

TForm::~TForm() {
    // The window is hidden, its handle goes, the controls are taken off it, then the
    // components are destroyed last-created first.
    hide();
    destroy();
    for (TComponent* c : components())
        if (auto* w = dynamic_cast<QWidget*>(c); w && w->parentWidget() == this)
            w->setParent(nullptr);
    destroyComponents();
}

void TForm::closeEvent(QCloseEvent* event) {
    guarded([&] {
        event->accept(); // nothing objects to closing
        if (onClose_)
            onClose_();
    });
}

void TForm::addFormSettings(TClassInfo& info) {
    // A window's Width and Height are those of its client area, as ClientWidth and ClientHeight.
    addGeometrySettings<TForm>(info, {"Width", "ClientWidth"}, {"Height", "ClientHeight"});
    info.value("Caption",
               [](TComponent& c, const TValue& v) {
                   as<TForm>(c).setWindowTitle(QString::fromStdString(v.asString()));
               })
        .ignored("DesignerVersion");
}

} // namespace blobview
