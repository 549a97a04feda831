#include "view/SheetMode.h"

#include "view/ContactSheet.h"
#include "view/DBImage.h"

#include <QEvent>
#include <utility>

namespace blobview {

TSheetMode::TSheetMode(TDBImage& view) : view_(&view), cellSize_(TContactSheet::kDefaultCell) {
    view.window()->installEventFilter(this);
}

TSheetMode::~TSheetMode() {
    // Out of reach first: the events its going sends (focus leaving it) find no sheet here.
    TContactSheet* sheet = sheet_.data();
    sheet_ = nullptr;
    delete sheet; // its workers stop with it
}

bool TSheetMode::active() const {
    return !sheet_.isNull();
}

TContactSheet* TSheetMode::sheet() const {
    return sheet_.data();
}

void TSheetMode::toggle() {
    if (active())
        leave();
    else
        enter();
}

TContactSheet* TSheetMode::makeSheet(TDBImage& view, QWidget* parent) {
    return new TContactSheet(view, parent);
}

void TSheetMode::enter() {
    if (sheet_ || !view_)
        return;
    QWidget* window = view_->window();
    focusBefore_ = window->focusWidget();
    sheet_ = makeSheet(*view_, view_->parentWidget());
    sheet_->setCellSize(cellSize_);
    sheet_->setGeometry(view_->geometry());
    sheet_->setOnShowRecord([this] { leave(); });
    sheet_->setOnSaveSelected([this](const std::set<int>& records) {
        if (onSaveSelected_ && sheet_)
            onSaveSelected_(*sheet_, records);
    });
    view_->setSuspended(true);
    sheet_->show();
    sheet_->setFocus(Qt::OtherFocusReason);
}

void TSheetMode::leave() {
    if (!sheet_)
        return;
    TContactSheet* sheet = sheet_.data();
    sheet_ = nullptr;
    cellSize_ = sheet->cellSize();
    const bool hadFocus = sheet->hasFocus();
    sheet->hide();
    // Left from the sheet's own key or click handlers: it goes once they are over.
    sheet->deleteLater();
    if (hadFocus) {
        if (focusBefore_)
            focusBefore_->setFocus(Qt::OtherFocusReason);
        else if (QWidget* focused = view_ ? view_->window()->focusWidget() : nullptr)
            focused->clearFocus();
    }
    if (view_)
        view_->setSuspended(false);
}

bool TSheetMode::eventFilter(QObject* watched, QEvent* event) {
    // The view's place is the sheet's. A view that follows its window's size is placed as the
    // window's resize is handled, after this: the sheet follows once that is over.
    if (sheet_ && view_ && watched == view_->window() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (sheet_ && view_)
                    sheet_->setGeometry(view_->geometry());
            },
            Qt::QueuedConnection);
    return false;
}

} // namespace blobview
