#include "view/RecordKeys.h"

#include "view/DBNavigator.h"
#include "view/Form.h"

#include <QKeySequence>
#include <QPointer>
#include <QShortcut>

namespace blobview {

void addRecordKeys(TForm& window, TDBNavigator& navigator) {
    using Kind = TDBNavButtonType;
    struct Key {
        Qt::Key key;
        Kind kind;
    };
    static constexpr Key keys[] = {
        {Qt::Key_Left, Kind::nbPrior},    {Qt::Key_PageUp, Kind::nbPrior},
        {Qt::Key_Right, Kind::nbNext},    {Qt::Key_PageDown, Kind::nbNext},
        {Qt::Key_Home, Kind::nbFirst},    {Qt::Key_End, Kind::nbLast},
        {Qt::Key_Delete, Kind::nbDelete},
    };
    const QPointer<TDBNavigator> bar(&navigator);
    for (const Key& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(k.key), &window);
        shortcut->setContext(Qt::WindowShortcut);
        // Holding a key browses on; deleting takes one press a record.
        shortcut->setAutoRepeat(k.kind != Kind::nbDelete);
        QObject::connect(shortcut, &QShortcut::activated, &window, [bar, kind = k.kind] {
            // The buttons are made again when the bar's settings change: look it up each time.
            if (TDBNavButton* button = bar ? bar->button(kind) : nullptr)
                button->click(); // nothing when disabled or hidden
        });
    }
}

} // namespace blobview
