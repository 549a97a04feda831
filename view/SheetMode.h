#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <set>

namespace blobview {

class TContactSheet;
class TDBImage;

/// The contact sheet as a mode of a picture view's window: entered, the sheet takes the view's
/// place (its position and size, which it follows) and the view stands aside, decoding nothing;
/// left, the view shows the current record again. The rest of the window (the navigator, its
/// keys) stays as it is, and its moves move the sheet's selection.
///
/// The sheet is made as the mode is entered and goes as it is left, its thumbnail decodes
/// cancelled then; the cell size chosen stays for the next time.
class TSheetMode : public QObject {
public:
    explicit TSheetMode(TDBImage& view);
    ~TSheetMode() override;

    bool active() const;
    /// The sheet while the mode is on; null otherwise.
    TContactSheet* sheet() const;
    /// Shows the sheet in the view's place, with the keys.
    void enter();
    /// Shows the view again, on the current record; its picture's errors travel on.
    void leave();
    void toggle();
    /// Called for the sheet's "Save pictures as..." with the records selected.
    void setOnSaveSelected(std::function<void(TContactSheet&, const std::set<int>&)> handler) {
        onSaveSelected_ = std::move(handler);
    }

protected:
    /// Makes the sheet, on `parent`; a subclass may make one of its own kind.
    virtual TContactSheet* makeSheet(TDBImage& view, QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TDBImage> view_;
    QPointer<TContactSheet> sheet_;
    QPointer<QWidget> focusBefore_; ///< what had the keys before the sheet
    int cellSize_;
    std::function<void(TContactSheet&, const std::set<int>&)> onSaveSelected_;
};

} // namespace blobview
