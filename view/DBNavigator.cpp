/*
 * Implements a bar of record buttons that drives the record set behind a data source. The button
 * table supplies glyphs and default hints, and buildButtons turns the visible kinds into child
 * widgets that updateHints, relayout and updateOpenGroup then finish. A click goes by kind through
 * clickButton to one record-set call, and the resulting notifications come back through the data
 * link to dataEvent, which re-enables the buttons in groups. The button array is the shared state:
 * a kind that is not shown has a null slot, so code walking the array must check for it. classInfo
 * maps stored setting names to the setters and refuses values the bar does not support.
 */
#include "view/DBNavigator.h"

#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "store/DataSet.h"
#include "view/NavigatorLayout.h"
#include "view/uistrconsts.h"

#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QtGlobal>
#include <qdrawutil.h>

namespace blobview {

namespace {

using Kind = TDBNavButtonType;

struct ButtonKindInfo {
    Kind kind;
    const char* resource;
    const char* hint;
};

// Indexed directly by the enum value in the button constructor and defaultHint, so the rows must
// stay in enum order. A swapped pair would give buttons the wrong glyph and default hint without
// any error.
constexpr std::array<ButtonKindInfo, kDBNavButtonCount> kButtonKinds{{
    {Kind::nbFirst, "DBNAVFIRST", uistrconsts::rsfirstrecordhint},
    {Kind::nbPrior, "DBNAVPRIOR", uistrconsts::rspriorrecordhint},
    {Kind::nbNext, "DBNAVNEXT", uistrconsts::rsnextrecordhint},
    {Kind::nbLast, "DBNAVLAST", uistrconsts::rslastrecordhint},
    {Kind::nbInsert, "DBNAVINSERT", uistrconsts::rsinsertrecordhint},
    {Kind::nbDelete, "DBNAVDELETE", uistrconsts::rsdeleterecordhint},
    {Kind::nbEdit, "DBNAVEDIT", uistrconsts::rseditrecordhint},
    {Kind::nbPost, "DBNAVPOST", uistrconsts::rspostrecordhint},
    {Kind::nbCancel, "DBNAVCANCEL", uistrconsts::rscancelrecordhint},
    {Kind::nbRefresh, "DBNAVREFRESH", uistrconsts::rsrefreshrecordshint},
}};

// The position is the enum value: the VisibleButtons setting converts a matching index straight to
// a kind, so "nbNext" at index 2 becomes kind 2. Keep the order equal to the enum's.
constexpr const char* kButtonKindNames[kDBNavButtonCount] = {
    "nbFirst",  "nbPrior", "nbNext", "nbLast",   "nbInsert",
    "nbDelete", "nbEdit",  "nbPost", "nbCancel", "nbRefresh",
};

// Glyph 16 x 16 plus a margin of 2 on each side.
constexpr int kGlyphSize = 16;
constexpr QSize kNaturalButtonSize(kGlyphSize + 4, kGlyphSize + 4);

[[noreturn]] void invalidValue(const std::string& value) {
    throw EReadError("Invalid property value: " + value);
}

// Turns a stored bevel name into its enum value by searching a small table; a name that matches no
// entry ends in EReadError, so no default is substituted.
TDBNavigator::TBevelCut bevelFromName(const std::string& name) {
    using B = TDBNavigator::TBevelCut;
    static const std::pair<const char*, B> names[] = {
        {"bvNone", B::bvNone},
        {"bvLowered", B::bvLowered},
        {"bvRaised", B::bvRaised},
        {"bvSpace", B::bvSpace},
    };
    for (const auto& [n, v] : names)
        if (sameText(n, name))
            return v;
    invalidValue(name);
}

// The bar lays its buttons out one way only: scaled to fill, left to right then top to
// bottom. Other values are refused rather than silently laid out differently.
void requireIdent(const TValue& value, const char* accepted) {
    if (!sameText(value.asIdent(), accepted))
        invalidValue(value.asIdent());
}

QIcon glyphIcon(const char* resource) {
    QPixmap pixmap;
    if (auto bytes = findResource(resource))
        pixmap.loadFromData(*bytes, "PNG");
    // A missing resource and bytes that do not decode as PNG both leave the pixmap null, so this
    // one test covers both. The exception leaves through the button's constructor and
    // buildButtons.
    if (pixmap.isNull())
        throw EResNotFound(std::string("Resource \"") + resource + "\" not found");
    return QIcon(pixmap); // the disabled look is the toolkit's greyed form of the glyph
}

} // namespace

// --- TDBNavButton ---------------------------------------------------------------------------

TDBNavButton::TDBNavButton(TDBNavButtonType kind, QWidget* parent)
    : QPushButton(parent), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAutoDefault(false);
    setAutoRepeat(false); // one click, one operation
    setIcon(glyphIcon(kButtonKinds[std::size_t(kind)].resource));
    setIconSize(QSize(kGlyphSize, kGlyphSize));
}

// --- TDBNavigator ---------------------------------------------------------------------------

TDBNavigator::TDBNavigator(TComponent* owner)
    : TControl(owner), dataLink_([this](TDataEvent event, TField*) { dataEvent(event); }) {
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    buildButtons();
}

// The array holds plain pointers and needs no cleanup here: the buttons are child widgets, which
// Qt deletes along with their parent.
TDBNavigator::~TDBNavigator() = default;

QString TDBNavigator::defaultHint(TDBNavButtonType kind) {
    return QString::fromUtf8(kButtonKinds[std::size_t(kind)].hint);
}

void TDBNavigator::setDataSource(TDataSource* dataSource) {
    dataLink_.setDataSource(dataSource);
    // Recomputed here directly, so the buttons match the new source without depending on a
    // notification from the link.
    updateOpenGroup();
}

void TDBNavigator::setFlat(bool flat) {
    flat_ = flat;
    for (TDBNavButton* b : buttons_)
        if (b)
            b->setFlat(flat);
}

void TDBNavigator::setHints(QStringList hints) {
    hints_ = std::move(hints);
    updateHints();
}

// Rebuilds the whole bar, so button pointers obtained earlier from button() are dangling
// afterwards, even for kinds that stay visible.
void TDBNavigator::setVisibleButtons(TDBNavButtonSet buttons) {
    visibleButtons_ = buttons;
    buildButtons();
}

void TDBNavigator::setFocusableButtons(bool focusable) {
    focusableButtons_ = focusable;
    for (TDBNavButton* b : buttons_)
        if (b)
            b->setFocusPolicy(focusable ? Qt::TabFocus : Qt::NoFocus);
}

void TDBNavigator::setBevelOuter(TBevelCut bevel) {
    bevelOuter_ = bevel;
    relayout();
    update();
}

void TDBNavigator::setBevelInner(TBevelCut bevel) {
    bevelInner_ = bevel;
    relayout();
    update();
}

// Zero means one row holding all shown buttons; negative counts are stored as zero.
void TDBNavigator::setControlsPerLine(int count) {
    controlsPerLine_ = std::max(count, 0);
    relayout();
}

void TDBNavigator::loaded() {
    TControl::loaded();
    buildButtons();
}

// Deletes the old buttons and creates one for each visible kind from the current fields. New
// buttons start without hint, geometry or correct enabling, which is why the three update calls at
// the end are needed.
void TDBNavigator::buildButtons() {
    for (TDBNavButton*& b : buttons_) {
        delete b;
        // Kinds that are no longer visible are skipped below, so their slots must be null rather
        // than point at deleted widgets.
        b = nullptr;
    }
    for (const ButtonKindInfo& info : kButtonKinds) {
        if (!visibleButtons_.contains(info.kind))
            continue;
        auto* b = new TDBNavButton(info.kind, this);
        b->setFlat(flat_);
        b->setFocusPolicy(focusableButtons_ ? Qt::TabFocus : Qt::NoFocus);
        // clickButton lets errors of the record operation through, and Qt does not support
        // exceptions escaping a slot, so the call runs inside guarded.
        QObject::connect(b, &QAbstractButton::clicked, this,
                         [this, kind = info.kind] { guarded([&] { clickButton(kind); }); });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        b->show();
        buttons_[std::size_t(info.kind)] = b;
    }
    updateHints();
    relayout();
    updateOpenGroup();
}

void TDBNavigator::updateHints() {
    for (const ButtonKindInfo& info : kButtonKinds) {
        TDBNavButton* b = button(info.kind);
        if (!b)
            continue;
        const int line = int(info.kind);
        const QString hint = line < hints_.size() ? hints_.at(line) : defaultHint(info.kind);
        b->setToolTip(hint);
        b->setAccessibleName(hint); // what a screen reader says for a button that shows a glyph
    }
}

// Pixels taken on each side by the bevels, from 0 to 2. bvSpace counts as well, since it reserves
// its pixel without drawing.
int TDBNavigator::bevelWidth() const {
    return (bevelOuter_ != TBevelCut::bvNone ? 1 : 0) + (bevelInner_ != TBevelCut::bvNone ? 1 : 0);
}

// Spreads the shown buttons over the area inside the bevels. With a bevel width of 1, a bar of 200
// x 24 leaves a client area of 198 x 22 starting at (1, 1).
void TDBNavigator::relayout() {
    std::vector<TDBNavButton*> shown;
    // Hidden kinds are dropped first, so they leave no gaps and the cell index is the position
    // among shown buttons.
    for (TDBNavButton* b : buttons_)
        if (b)
            shown.push_back(b);
    const int bevel = bevelWidth();
    const QRect client = rect().adjusted(bevel, bevel, -bevel, -bevel);
    const int perLine = controlsPerLine_ > 0 ? controlsPerLine_ : int(shown.size());
    const std::vector<QRect> cells =
        layoutCells(int(shown.size()), perLine, kNaturalButtonSize, client.size());
    // The cells are computed from the client size alone, so they must be shifted by the bevel
    // offset to land inside the frame.
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(cells[i].translated(client.topLeft()));
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
    guarded([&] {
        TControl::resizeEvent(event);
        relayout();
    });
}

void TDBNavigator::paintEvent(QPaintEvent*) {
    guarded([&] {
        if (bevelWidth() == 0)
            return;
        QPainter painter(this);
        QRect r = rect();
        // The outer bevel is drawn first and the rectangle then shrinks by a pixel per side, so
        // the inner one nests within it. On a bar of 100 x 30 the inner bevel gets 98 x 28 at (1,
        // 1). The shrinking must agree with bevelWidth, or buttons would cover the frame.
        for (TBevelCut bevel : {bevelOuter_, bevelInner_}) {
            if (bevel == TBevelCut::bvNone)
                continue;
            if (bevel != TBevelCut::bvSpace)
                qDrawShadeRect(&painter, r, palette(), bevel == TBevelCut::bvLowered, 1);
            r.adjust(1, 1, -1, -1);
        }
    });
}

// --- enabling -------------------------------------------------------------------------------

void TDBNavigator::dataEvent(TDataEvent event) {
    // Opening or closing affects all buttons, a move or data change affects the position group,
    // and a state change affects the editing group. Other events leave the enabling alone.
    switch (event) {
    case TDataEvent::Opened:
    case TDataEvent::Closed:
        updateOpenGroup();
        break;
    case TDataEvent::CurrentMoved:
    case TDataEvent::DataSetChanged:
        updatePositionGroup();
        break;
    case TDataEvent::StateChanged:
        updateEditingGroup();
        break;
    default:
        break;
    }
}

void TDBNavigator::setButtonEnabled(TDBNavButtonType kind, bool enabled) {
    // Kinds that are not shown have no widget, so callers can name any kind without checking
    // visibility.
    if (TDBNavButton* b = button(kind))
        b->setEnabled(enabled);
}

// With no active record set all kinds are disabled; otherwise the two groups below together cover
// all ten kinds, so none keeps a stale state.
void TDBNavigator::updateOpenGroup() {
    if (!dataLink_.active()) {
        for (const ButtonKindInfo& info : kButtonKinds)
            setButtonEnabled(info.kind, false);
        return;
    }
    updatePositionGroup();
    updateEditingGroup();
}

void TDBNavigator::updatePositionGroup() {
    TDataSet* ds = dataLink_.active() ? dataLink_.dataSet() : nullptr;
    const bool open = ds != nullptr;
    // The test of open comes first in each expression because ds is null when the link is
    // inactive.
    const bool bof = open && ds->bof();
    const bool eof = open && ds->eof();
    const bool modifiable = open && ds->canModify();
    setButtonEnabled(Kind::nbFirst, open && !bof);
    setButtonEnabled(Kind::nbPrior, open && !bof);
    setButtonEnabled(Kind::nbNext, open && !eof);
    setButtonEnabled(Kind::nbLast, open && !eof);
    // When bof and eof are both true, Delete is disabled along with the four moves.
    setButtonEnabled(Kind::nbDelete, open && modifiable && !(bof && eof));
}

void TDBNavigator::updateEditingGroup() {
    TDataSet* ds = dataLink_.active() ? dataLink_.dataSet() : nullptr;
    const bool open = ds != nullptr;
    const bool modifiable = open && ds->canModify();
    const bool editing =
        open && (ds->state() == TDataSetState::dsEdit || ds->state() == TDataSetState::dsInsert);
    // Insert and Refresh follow canModify alone. Edit is the opposite of Post and Cancel: in
    // dsEdit or dsInsert the latter two are enabled and Edit is not, and outside those states it
    // is reversed.
    setButtonEnabled(Kind::nbInsert, modifiable);
    setButtonEnabled(Kind::nbEdit, modifiable && !editing);
    setButtonEnabled(Kind::nbPost, modifiable && editing);
    setButtonEnabled(Kind::nbCancel, modifiable && editing);
    setButtonEnabled(Kind::nbRefresh, modifiable);
}

// --- clicks ---------------------------------------------------------------------------------

void TDBNavigator::clickButton(TDBNavButtonType kind) {
    if (!dataSource())
        return;
    // This method is public and can be called whatever the button's enabled state, so it checks
    // for an active record set itself and otherwise does nothing.
    TDataSet* ds = dataLink_.dataSet();
    if (!ds || !ds->active())
        return;
    // The enabling follows from the notifications the operation sends, not from here.
    switch (kind) {
    case Kind::nbFirst:
        ds->first();
        break;
    case Kind::nbPrior:
        ds->prior();
        break;
    case Kind::nbNext:
        ds->next();
        break;
    case Kind::nbLast:
        ds->last();
        break;
    case Kind::nbInsert:
        ds->insert();
        break;
    case Kind::nbDelete:
        // The dialog appears only when confirmation is switched on; any answer but OK leaves the
        // record set untouched.
        if (!confirmDelete_ || confirmDeletion())
            ds->deleteRecord();
        break;
    case Kind::nbEdit:
        ds->edit();
        break;
    case Kind::nbPost:
        ds->post();
        break;
    case Kind::nbCancel:
        ds->cancel();
        break;
    case Kind::nbRefresh:
        ds->refresh();
        break;
    }
}

bool TDBNavigator::confirmDeletion() {
    QMessageBox box(window());
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QString::fromUtf8(uistrconsts::rsmtconfirmation));
    box.setText(QString::fromUtf8(uistrconsts::rsdeleterecord));
    // One role for both keeps them in this order whatever the desktop's button order.
    QPushButton* ok =
        box.addButton(QString::fromUtf8(uistrconsts::rsmbok), QMessageBox::ActionRole);
    QPushButton* cancel =
        box.addButton(QString::fromUtf8(uistrconsts::rsmbcancel), QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel); // Escape and the close box
    box.exec();
    // Compares the pressed button itself, because the return value of exec is not meaningful for
    // custom buttons. Cancel, Escape and the close box all give false.
    return box.clickedButton() == ok;
}

// --- registration ---------------------------------------------------------------------------

TClassInfo TDBNavigator::classInfo() {
    TClassInfo info;
    info.className = "TDBNavigator";
    info.create = [](TComponent* owner) -> TComponent* { return new TDBNavigator(owner); };
    TControl::addControlSettings(info);

    // These settings are checked but not stored: the layout is fixed, so a definition may only
    // repeat what the bar already does.
    auto resizeStyle = [](TComponent&, const TValue& v) { requireIdent(v, "crsScaleChilds"); };
    info.value("BevelOuter",
               [](TComponent& c, const TValue& v) {
                   as<TDBNavigator>(c).setBevelOuter(bevelFromName(v.asIdent()));
               })
        .value("BevelInner",
               [](TComponent& c, const TValue& v) {
                   as<TDBNavigator>(c).setBevelInner(bevelFromName(v.asIdent()));
               })
        .value("ChildSizing.EnlargeHorizontal", resizeStyle)
        .value("ChildSizing.EnlargeVertical", resizeStyle)
        .value("ChildSizing.ShrinkHorizontal", resizeStyle)
        .value("ChildSizing.ShrinkVertical", resizeStyle)
        .value(
            "ChildSizing.Layout",
            [](TComponent&, const TValue& v) { requireIdent(v, "cclLeftToRightThenTopToBottom"); })
        .value("ChildSizing.ControlsPerLine",
               [](TComponent& c, const TValue& v) {
                   const auto count = v.asInteger();
                   // Checked before narrowing to int. 0 and 1000 are accepted; -1 and 1001 are
                   // refused, although the setter itself would turn -1 into 0.
                   if (count < 0 || count > 1000)
                       invalidValue(std::to_string(count));
                   as<TDBNavigator>(c).setControlsPerLine(int(count));
               })
        .value("ClientWidth",
               [](TComponent& c, const TValue& v) {
                   auto& n = as<TDBNavigator>(c);
                   // The stored size excludes the bevels, so both sides are added back: with the
                   // default raised outer bevel, 200 gives a widget 202 wide. The bevels in force
                   // at this moment are used.
                   n.resize(int(v.asInteger()) + 2 * n.bevelWidth(), n.height());
               })
        .value("ClientHeight",
               [](TComponent& c, const TValue& v) {
                   auto& n = as<TDBNavigator>(c);
                   n.resize(n.width(), int(v.asInteger()) + 2 * n.bevelWidth());
               })
        .reference("DataSource", "TDataSource", &TDBNavigator::setDataSource)
        .value("Options",
               [](TComponent& c, const TValue& v) {
                   // An empty set means not focusable. An unknown item throws before the setter is
                   // reached, leaving the bar unchanged.
                   bool focusable = false;
                   for (const std::string& item : v.asSet()) {
                       if (!sameText(item, "navFocusableButtons"))
                           invalidValue(item);
                       focusable = true;
                   }
                   as<TDBNavigator>(c).setFocusableButtons(focusable);
               })
        .value("ConfirmDelete",
               [](TComponent& c, const TValue& v) {
                   as<TDBNavigator>(c).setConfirmDelete(v.asBoolean());
               })
        .value("Flat",
               [](TComponent& c, const TValue& v) { as<TDBNavigator>(c).setFlat(v.asBoolean()); })
        .value("ShowHint", [](TComponent& c,
                              const TValue& v) { as<TDBNavigator>(c).setShowHint(v.asBoolean()); })
        .value("Hints",
               [](TComponent& c, const TValue& v) {
                   QStringList lines;
                   for (const std::string& line : v.asStringList())
                       lines << QString::fromStdString(line);
                   as<TDBNavigator>(c).setHints(std::move(lines));
               })
        .value("VisibleButtons", [](TComponent& c, const TValue& v) {
            // Names are collected into a local set and applied once at the end, so an unknown name
            // changes nothing and the bar is rebuilt a single time. Repeated names are harmless,
            // and the order of names does not affect the order of buttons.
            TDBNavButtonSet set;
            for (const std::string& item : v.asSet()) {
                bool known = false;
                for (int i = 0; i < kDBNavButtonCount && !known; ++i)
                    if (sameText(item, kButtonKindNames[i])) {
                        set.insert(TDBNavButtonType(i));
                        known = true;
                    }
                if (!known)
                    invalidValue(item);
            }
            as<TDBNavigator>(c).setVisibleButtons(set);
        });
    return info;
}

} // namespace blobview
