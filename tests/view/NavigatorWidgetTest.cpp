// The navigator bar as a widget: built from a window definition, its geometry, keyboard focus
// and hints.

#include "core/Definition.h"
#include "core/DefinitionReader.h"
#include "core/Errors.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "store/DataSource.h"
#include "view/DBNavigator.h"
#include "view/Form.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace blobview;
using Kind = TDBNavButtonType;

namespace {

// Builds navigator bars from window definitions and checks the widgets that come out. A definition
// is either cut from the stored TFORM1 resource or put together from setting lines; Window reads
// it into a form through this registry and looks up the bar for the test to inspect. The registry
// knows just a form, a data source and the navigator, so a definition may hold no other class.
// Tests that read the stored definition must call initResources() first, because the resource is
// found only after a bar has loaded its glyphs.
TClassRegistry testRegistry() {
    TClassRegistry registry;
    TClassInfo form;
    form.className = "TForm1";
    TForm::addFormSettings(form);
    registry.add(form);
    TClassInfo source;
    source.className = "TDataSource";
    source.create = [](TComponent* owner) -> TComponent* { return new TDataSource(owner); };
    // With DataSet ignored, a definition may name a record set that this registry has no class
    // for. The data source then stays without one, which is why the tests expect disabled buttons.
    source.ignored("DataSet").ignored("DesignLeft").ignored("DesignTop");
    registry.add(source);
    registry.add(TDBNavigator::classInfo());
    return registry;
}

/// The program's own window definition, cut down to the navigator and its data source.
TObjectDefinition storedNavigatorDefinition() {
    // Depends on initResources() having run; a missing resource is thrown as EResNotFound rather
    // than read as an empty definition.
    const auto text = findResource("TFORM1");
    if (!text)
        throw EResNotFound("TFORM1");
    TObjectDefinition def = parseDefinition(text->toStdString());
    // The other children have to go before readComponent() sees them, since testRegistry() has no
    // classes for them. The form's own settings stay, and the kept children stay in their stored
    // order.
    std::vector<TObjectDefinition> kept;
    for (auto& child : def.children)
        if (child.name == "DBNavigator1" || child.name == "DataSource1")
            kept.push_back(child);
    def.children = kept;
    return def;
}

/// A definition with one navigator holding `settings` (text lines) and a data source.
TObjectDefinition navigatorDefinition(const std::string& settings) {
    // The settings land after BevelOuter and before the closing brace, with a line break added
    // behind them, so they need none of their own and may be empty. Nothing here binds
    // DBNavigator1 to DataSource1.
    return parseDefinition("Form1: TForm1 {\n"
                           "  DBNavigator1: TDBNavigator {\n"
                           "    Left = 0\n    Top = 0\n    Width = 505\n    Height = 41\n"
                           "    BevelOuter = bvNone\n" +
                           settings +
                           "\n  }\n"
                           "  DataSource1: TDataSource {\n  }\n"
                           "}\n");
}

// The form owns what is read into it, so the navigator pointer is valid only as long as the
// Window. It is null when the definition has no TDBNavigator called DBNavigator1. Errors from
// reading leave the constructor, which the bad-setting tests rely on.
struct Window {
    TForm form;
    TDBNavigator* navigator = nullptr;

    explicit Window(const TObjectDefinition& def) {
        readComponent(form, def, testRegistry());
        navigator = dynamic_cast<TDBNavigator*>(form.findComponent("DBNavigator1"));
    }
};

// The compiled-in resources (TFORM1 among them) register when the bar first loads its glyphs.
void initResources() {
    // Constructed for its side effect alone; the bar is gone on return while the resources stay
    // registered.
    TDBNavigator probe;
}

TEST(NavigatorDefinition, TheStoredSettingsGiveTheBarAndItsGeometry) {
    initResources();
    Window w(storedNavigatorDefinition());
    ASSERT_NE(w.navigator, nullptr);
    TDBNavigator& nav = *w.navigator;
    EXPECT_EQ(nav.geometry(), QRect(8, 8, 505, 41));
    EXPECT_EQ(nav.parentWidget(), &w.form);
    EXPECT_EQ(nav.dataSource(), w.form.findComponent("DataSource1"));
    EXPECT_TRUE(nav.confirmDelete());
    EXPECT_FALSE(nav.flat());
    EXPECT_EQ(nav.bevelOuter(), TDBNavigator::TBevelCut::bvNone);
    EXPECT_EQ(nav.controlsPerLine(), 100);

    // 505 pixels over ten buttons give 50 each with 5 left over, so the first five get one pixel
    // more: 5 * 51 = 255 is where the sixth starts, and 455 + 50 ends at 505.
    const int lefts[] = {0, 51, 102, 153, 204, 255, 305, 355, 405, 455};
    const int widths[] = {51, 51, 51, 51, 51, 50, 50, 50, 50, 50};
    QRegion covered;
    for (int i = 0; i < kDBNavButtonCount; ++i) {
        TDBNavButton* b = nav.button(Kind(i));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->kind(), Kind(i));
        EXPECT_EQ(b->geometry(), QRect(lefts[i], 0, widths[i], 41)) << i;
        EXPECT_FALSE(b->isEnabled()) << "no open record set, button " << i;
        EXPECT_FALSE(b->isFlat());
        EXPECT_EQ(b->iconSize(), QSize(16, 16));
        EXPECT_TRUE(b->text().isEmpty());
        // Adding to a QRegion forms a union, so this sum shows gaps but not overlaps; the exact
        // rectangles checked above settle those.
        covered += b->geometry();
    }
    EXPECT_EQ(covered, QRegion(0, 0, 505, 41)) << "the buttons cover the bar with no gap";
}

TEST(NavigatorDefinition, RelaysOutWhenResized) {
    initResources();
    Window w(navigatorDefinition("ChildSizing.ControlsPerLine = 100"));
    w.form.show(); // a hidden widget gets its resize events only when shown
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.form));
    // 200 divides evenly by ten, so every button is 20 wide and no remainder is spread.
    w.navigator->resize(200, 30);
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_EQ(w.navigator->button(Kind(i))->geometry(), QRect(i * 20, 0, 20, 30)) << i;
    w.navigator->resize(505, 41);
    EXPECT_EQ(w.navigator->button(Kind::nbRefresh)->geometry(), QRect(455, 0, 50, 41));
}

TEST(NavigatorDefinition, VisibleButtonsFlatAndConfirmDelete) {
    initResources();
    Window w(navigatorDefinition("VisibleButtons = [nbFirst, nbNext]\nFlat = True\n"
                                 "ConfirmDelete = False"));
    TDBNavigator& nav = *w.navigator;
    for (int i = 0; i < kDBNavButtonCount; ++i) {
        // A button left out of VisibleButtons is not merely hidden: button() returns null for it,
        // so callers must check before using the result.
        const bool shown = Kind(i) == Kind::nbFirst || Kind(i) == Kind::nbNext;
        EXPECT_EQ(nav.button(Kind(i)) != nullptr, shown) << i;
    }
    // two cells of 20 fitted to 505: 252 each, then one more for the first
    EXPECT_EQ(nav.button(Kind::nbFirst)->geometry(), QRect(0, 0, 253, 41));
    // Starts where the first button ends, and 253 + 252 fills the 505 exactly.
    EXPECT_EQ(nav.button(Kind::nbNext)->geometry(), QRect(253, 0, 252, 41));
    EXPECT_TRUE(nav.button(Kind::nbNext)->isFlat());
    EXPECT_FALSE(nav.confirmDelete());
}

struct BadSetting {
    const char* name;
    const char* setting;
};

class NavigatorBadSettingTest : public ::testing::TestWithParam<BadSetting> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const BadSetting& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(NavigatorBadSettingTest, IsAReadError) {
    initResources();
    const BadSetting& c = GetParam();
    // Parsing and reading both happen inside the try. An exception of another type is not caught
    // here, and GoogleTest reports it as a failure.
    try {
        Window w(navigatorDefinition(c.setting));
        FAIL() << "accepted: " << c.setting;
    } catch (const EReadError& e) {
        // The text check ties the error to the value. The Bevel case, for example, gives
        // BevelOuter a second time after bvNone, and must fail for bvSunken and not for the
        // repetition.
        EXPECT_NE(e.message().find("Invalid property value"), std::string::npos) << e.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigatorBadSettingTest,
    ::testing::Values(BadSetting{"Bevel", "BevelOuter = bvSunken"},
                      BadSetting{"BevelNotIdent", "BevelInner = 3"},
                      BadSetting{"Layout", "ChildSizing.Layout = cclTopToBottomThenLeftToRight"},
                      BadSetting{"Enlarge", "ChildSizing.EnlargeHorizontal = crsAnchorAligning"},
                      BadSetting{"Shrink", "ChildSizing.ShrinkVertical = crsBogus"},
                      BadSetting{"PerLine", "ChildSizing.ControlsPerLine = -1"},
                      BadSetting{"Option", "Options = [navFocusableButtons, navBogus]"},
                      BadSetting{"Visible", "VisibleButtons = [nbFirst, nbApply]"},
                      BadSetting{"Confirm", "ConfirmDelete = Maybe"}),
    [](const auto& info) { return std::string(info.param.name); });

// -----------------------------------------------------------------------------------------
// Keyboard focus.

// The bar between line edits of a plain window; the real main window under a window manager,
// where no key changes anything, is tests/e2e/test_dialogs_and_keys.sh.
TEST(NavigatorFocus, TabNeverReachesTheBar) {
    initResources();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    // Parented between the two line edits, so the bar also sits between them in Qt's tab order; a
    // focusable button would catch the first Tab.
    auto* nav = new TDBNavigator;
    nav->setParent(&window);
    auto* after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(nav);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() is null while no window is active, so the key presses below need
    // an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();

    EXPECT_EQ(nav->focusPolicy(), Qt::NoFocus);
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_EQ(nav->button(Kind(i))->focusPolicy(), Qt::NoFocus) << i;

    // Starting at before, the focus goes to after, wraps to before, then after, and the two
    // Backtabs lead to before and, wrapping again, to after. Both directions thus cross the bar.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus == before || focus == after);
        EXPECT_FALSE(focus == nav || nav->isAncestorOf(focus));
    }

    // Clicking a button does not take the focus either.
    after->setFocus();
    QTest::mouseClick(nav->button(Kind::nbNext), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), after);
    // With this policy Qt does not pass the context menu request on to the parent widget, as it
    // would with NoContextMenu.
    EXPECT_EQ(nav->contextMenuPolicy(), Qt::PreventContextMenu);
}

// -----------------------------------------------------------------------------------------
// Hints: the texts, through a tooltip event sent to each button. The real pointer resting on the
// buttons of the real window, active and inactive, is tests/e2e/test_dialogs_and_keys.sh.

QString hintShownOver(QWidget* button) {
    QToolTip::hideText();
    const QPoint centre = button->rect().center();
    // A tooltip event carries the position in both widget and screen coordinates. Sending it
    // directly is synchronous, so the result can be read at once without waiting for the hover
    // delay.
    QHelpEvent event(QEvent::ToolTip, centre, button->mapToGlobal(centre));
    QApplication::sendEvent(button, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The expected list needs one entry per button, in button order, because the test indexes it for
// all of them.
struct HintCase {
    const char* name;
    const char* hintsSetting;
    std::vector<const char*> expected;
};

class NavigatorHintTest : public ::testing::TestWithParam<HintCase> {};

void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(NavigatorHintTest, EveryButtonShowsItsHint) {
    initResources();
    const HintCase& c = GetParam();
    Window w(navigatorDefinition(c.hintsSetting));
    w.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.form));
    // Hints must appear even though ShowHint is off, and on disabled buttons too, as no record set
    // is bound here.
    EXPECT_FALSE(w.navigator->showHint());
    for (int i = 0; i < kDBNavButtonCount; ++i) {
        EXPECT_EQ(hintShownOver(w.navigator->button(Kind(i))), QString(c.expected[i])) << i;
        // A screen reader names each button by its hint.
        EXPECT_EQ(w.navigator->button(Kind(i))->accessibleName(), QString(c.expected[i])) << i;
    }
    QToolTip::hideText();
}

// Follows the order of TDBNavButtonType, since the tests pair entry i with Kind(i).
const std::vector<const char*> defaults{"First",  "Prior", "Next", "Last",   "Insert",
                                        "Delete", "Edit",  "Post", "Cancel", "Refresh"};

// FullList gives eleven lines for ten buttons; the last has no button and is expected to be
// dropped without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigatorHintTest,
    ::testing::Values(
        HintCase{"Defaults", "", defaults}, HintCase{"EmptyList", "Hints = ()", defaults},
        // lines stand for the buttons in order; buttons beyond the list keep their default
        HintCase{"ShortList",
                 "Hints = (\"Go to start\" \"Back\" \"Onward\")\nShowHint = False",
                 {"Go to start", "Back", "Onward", "Last", "Insert", "Delete", "Edit", "Post",
                  "Cancel", "Refresh"}},
        HintCase{"FullList",
                 "Hints = (\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\" \"10\" \"11\")",
                 {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NavigatorHints, ChangingTheListAfterwards) {
    initResources();
    TDBNavigator nav;
    // Entry 0 goes to First and entry 1 to Prior; Next, at index 2, is past the end and keeps its
    // default.
    nav.setHints({"A", "B"});
    EXPECT_EQ(nav.button(Kind::nbPrior)->toolTip(), "B");
    EXPECT_EQ(nav.button(Kind::nbNext)->toolTip(), "Next");
    // A new list replaces the old one instead of merging with it, so A and B must give way to the
    // defaults, in the tooltip and the accessible name alike.
    nav.setHints({});
    EXPECT_EQ(nav.button(Kind::nbFirst)->toolTip(), "First");
    EXPECT_EQ(nav.button(Kind::nbPrior)->accessibleName(), "Prior");
    EXPECT_TRUE(nav.toolTip().isEmpty()) << "the bar itself has no hint";
}

} // namespace
