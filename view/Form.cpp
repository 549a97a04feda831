#include "view/Form.h"

#include "core/ErrorGuard.h"

#include <QCloseEvent>

namespace blobview {

TForm::TForm(TComponent* owner) : QWidget(nullptr), TComponent(owner) {
    setAttribute(Qt::WA_DeleteOnClose, false); // the application destroys it, not Qt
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
    info.value("Left",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.move(int(v.asInteger()), w.y());
               })
        .value("Top",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.move(w.x(), int(v.asInteger()));
               })
        .value("Width",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.resize(int(v.asInteger()), w.height());
               })
        .value("Height",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.resize(w.width(), int(v.asInteger()));
               })
        .value("ClientWidth",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.resize(int(v.asInteger()), w.height());
               })
        .value("ClientHeight",
               [](TComponent& c, const TValue& v) {
                   auto& w = as<TForm>(c);
                   w.resize(w.width(), int(v.asInteger()));
               })
        .value("Caption",
               [](TComponent& c, const TValue& v) {
                   as<TForm>(c).setWindowTitle(QString::fromStdString(v.asString()));
               })
        .ignored("DesignerVersion");
}

} // namespace blobview
