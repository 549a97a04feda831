#pragma once

#include "core/ClassRegistry.h"
#include "store/DataSource.h"
#include "view/Control.h"

#include <QPushButton>
#include <QStringList>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace blobview {

class TDataSet;

/// The kinds of navigator button, in the order the bar shows them.
enum class TDBNavButtonType {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh,
};

inline constexpr int kDBNavButtonCount = 10;

/// A set of button kinds.
class TDBNavButtonSet {
public:
    constexpr TDBNavButtonSet() = default;
    constexpr TDBNavButtonSet(std::initializer_list<TDBNavButtonType> kinds) {
        for (TDBNavButtonType kind : kinds)
            insert(kind);
    }
    static constexpr TDBNavButtonSet all() {
        TDBNavButtonSet set;
        set.bits_ = (1u << kDBNavButtonCount) - 1;
        return set;
    }

    constexpr bool contains(TDBNavButtonType kind) const { return bits_ & bit(kind); }
    constexpr void insert(TDBNavButtonType kind) { bits_ |= bit(kind); }
    constexpr void erase(TDBNavButtonType kind) { bits_ &= ~bit(kind); }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const TDBNavButtonSet&) const = default;

private:
    static constexpr std::uint32_t bit(TDBNavButtonType kind) { return 1u << int(kind); }
    std::uint32_t bits_ = 0;
};

/// One button of the bar; it knows its kind, and a click is dispatched by that kind alone.
class TDBNavButton : public QPushButton {
public:
    TDBNavButton(TDBNavButtonType kind, QWidget* parent);
    TDBNavButtonType kind() const { return kind_; }

private:
    TDBNavButtonType kind_;
};

/// `TDBNavigator`: the bar of record buttons bound to a data source. Each button runs one record
/// operation on the record set; the bar enables a button only while its operation makes sense,
/// recomputed from the record-set notifications.
class TDBNavigator : public TControl {
public:
    enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    enum class TNavigatorOption { navFocusableButtons };

    explicit TDBNavigator(TComponent* owner = nullptr);
    ~TDBNavigator() override;

    /// The class as window definitions name it, with every setting they may store.
    static TClassInfo classInfo();

    TDataSource* dataSource() const { return dataLink_.dataSource(); }
    void setDataSource(TDataSource* dataSource);

    bool confirmDelete() const { return confirmDelete_; }
    void setConfirmDelete(bool confirm) { confirmDelete_ = confirm; }

    bool flat() const { return flat_; }
    void setFlat(bool flat);

    /// Replaces the default hint of button N with line N of the list, where the list has one.
    const QStringList& hints() const { return hints_; }
    void setHints(QStringList hints);

    /// The bar's own hint display; the buttons show theirs regardless.
    bool showHint() const { return showHint_; }
    void setShowHint(bool show) { showHint_ = show; }

    TDBNavButtonSet visibleButtons() const { return visibleButtons_; }
    void setVisibleButtons(TDBNavButtonSet buttons);

    bool focusableButtons() const { return focusableButtons_; }
    void setFocusableButtons(bool focusable);

    TBevelCut bevelOuter() const { return bevelOuter_; }
    void setBevelOuter(TBevelCut bevel);
    TBevelCut bevelInner() const { return bevelInner_; }
    void setBevelInner(TBevelCut bevel);

    int controlsPerLine() const { return controlsPerLine_; }
    void setControlsPerLine(int count);

    /// The button of that kind, or null when it is not shown.
    TDBNavButton* button(TDBNavButtonType kind) const { return buttons_[std::size_t(kind)]; }

    /// The default hint text of a kind ("First", ...).
    static QString defaultHint(TDBNavButtonType kind);

    /// What a click on the button of that kind does. Errors of the record operation travel
    /// to the caller.
    void clickButton(TDBNavButtonType kind);

    void loaded() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildButtons();
    void relayout();
    void updateHints();
    int bevelWidth() const;
    void dataEvent(TDataEvent event);

    // The three groups of button enabling.
    void updateOpenGroup();
    void updatePositionGroup();
    void updateEditingGroup();
    void setButtonEnabled(TDBNavButtonType kind, bool enabled);

    /// Asks "Delete record?"; true for OK.
    bool confirmDeletion();

    TDataLink dataLink_;
    std::array<TDBNavButton*, kDBNavButtonCount> buttons_{};
    bool confirmDelete_ = true;
    bool flat_ = false;
    bool showHint_ = false;
    bool focusableButtons_ = false;
    QStringList hints_;
    TDBNavButtonSet visibleButtons_ = TDBNavButtonSet::all();
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
    int controlsPerLine_ = 0;
};

} // namespace blobview
