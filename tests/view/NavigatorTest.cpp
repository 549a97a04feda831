// The navigator bar against a record set: which buttons are enabled after each operation,
// what a click runs, where errors go, and the delete confirmation.

#include "core/DefinitionReader.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "store/DataSet.h"
#include "store/DataSource.h"
#include "store/StoreClasses.h"
#include "support/FixtureDatabase.h"
#include "view/DBNavigator.h"
#include "view/Form.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace blobview;
using Kind = TDBNavButtonType;

namespace {

/// A record set over numbered in-memory rows, modifiable or not.
class MemoryDataSet : public TDataSet {
public:
    MemoryDataSet(int rows, bool modifiable) : rows_(rows), modifiable_(modifiable) {
        setName("MemoryTable");
    }
    bool canModify() const override { return modifiable_; }
    void setModifiable(bool modifiable) { modifiable_ = modifiable; }

protected:
    std::vector<std::unique_ptr<TField>> openCursor() override {
        next_ = 0;
        std::vector<std::unique_ptr<TField>> fields;
        fields.push_back(std::make_unique<TField>("keyImage", TFieldType::ftInteger, 0, 0));
        fields.push_back(std::make_unique<TField>("ImageData", TFieldType::ftBlob, 0, 1));
        return fields;
    }
    bool fetchRow(TRecord& record) override {
        if (next_ >= rows_)
            return false;
        ++next_;
        record = {TFieldValue(std::int32_t(next_)), TFieldValue(std::make_shared<const TBytes>(
                                                        TBytes{'r', std::uint8_t('0' + next_)}))};
        return true;
    }
    void reopenCursor() override { next_ = 0; }
    void closeCursor() noexcept override {}

private:
    int rows_;
    bool modifiable_;
    int next_ = 0;
};

/// Every error that reaches the application's error path, as "Kind: message".
class ErrorRecorder {
public:
    ErrorRecorder() {
        setErrorHandler([this](std::exception_ptr e) { errors.push_back(describeError(e)); });
    }
    ~ErrorRecorder() { setErrorHandler({}); }
    std::vector<std::string> errors;
};

/// The bar and a record set: by default the real store over a database the test writes (the
/// connection, transaction and query built from a definition, the query left closed until
/// the test opens it); with `memory`, a memory record set that can be made not modifiable.
class Bench {
public:
    explicit Bench(int rows) {
        fixtures::writeImageDatabase(dir_ / "images.db", fixtures::numberedRows(rows));
        std::string path;
        for (char c : (dir_ / "images.db").string())
            path += c == '"' ? std::string("\"\"") : std::string(1, c);
        const std::string text =
            "Form1: TNavigatorTestForm {\n"
            "  DBNavigator1: TDBNavigator { Left = 0 Top = 0 Width = 505 Height = 41 "
            "BevelOuter = bvNone DataSource = DataSource1 }\n"
            "  DataSource1: TDataSource { DataSet = SQLQImageTable }\n"
            "  SQLite3Connection1: TSQLite3Connection { Connected = True DatabaseName = \"" +
            path +
            "\" Transaction = SQLTransaction1 }\n"
            "  SQLQImageTable: TSQLQuery { Database = SQLite3Connection1 "
            "Transaction = SQLTransaction1 SQL = (\"Select * from tblImageData\") }\n"
            "  SQLTransaction1: TSQLTransaction { Database = SQLite3Connection1 }\n"
            "}\n";
        TClassRegistry registry;
        registerStoreClasses(registry);
        registry.add(TDBNavigator::classInfo());
        TClassInfo form;
        form.className = "TNavigatorTestForm";
        TForm::addFormSettings(form);
        registry.add(form);
        form_ = std::make_unique<TForm>();
        readComponent(*form_, parseDefinition(text), registry);
        dataSet_ = dynamic_cast<TDataSet*>(form_->findComponent("SQLQImageTable"));
        source_ = dynamic_cast<TDataSource*>(form_->findComponent("DataSource1"));
        navigator_ = dynamic_cast<TDBNavigator*>(form_->findComponent("DBNavigator1"));
        form_->resize(505, 41);
        form_->show();
    }

    struct Memory {};
    Bench(int rows, Memory, bool modifiable) {
        memory = std::make_unique<MemoryDataSet>(rows, modifiable);
        memorySource_ = std::make_unique<TDataSource>();
        memorySource_->setDataSet(memory.get());
        memoryNavigator_ = std::make_unique<TDBNavigator>();
        memoryNavigator_->setBevelOuter(TDBNavigator::TBevelCut::bvNone);
        memoryNavigator_->resize(505, 41);
        memoryNavigator_->setDataSource(memorySource_.get());
        memoryNavigator_->show();
        dataSet_ = memory.get();
        source_ = memorySource_.get();
        navigator_ = memoryNavigator_.get();
    }

    TDataSet& dataSet() { return *dataSet_; }
    TDataSource& source() { return *source_; }
    TDBNavigator& navigator() { return *navigator_; }

    /// A real mouse click on the button; fails the test if the button is not enabled.
    void click(Kind kind) {
        TDBNavButton* b = navigator_->button(kind);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << TDBNavigator::defaultHint(kind).toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    /// The enabled buttons as a string of ten digits in button order, e.g. "0011111001".
    std::string enabled() const {
        std::string s;
        for (int i = 0; i < kDBNavButtonCount; ++i)
            s += navigator_->button(Kind(i))->isEnabled() ? '1' : '0';
        return s;
    }

    /// The key of the current record.
    std::int64_t key() {
        const TFieldValue& v = dataSet_->value(dataSet_->fieldByName("keyImage"));
        if (auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        return std::get<std::int64_t>(v);
    }

    std::unique_ptr<MemoryDataSet> memory;

private:
    fixtures::TempDir dir_;
    std::unique_ptr<TForm> form_;
    // memory variant; destroyed navigator first, record set last
    std::unique_ptr<TDataSource> memorySource_;
    std::unique_ptr<TDBNavigator> memoryNavigator_;
    TDataSet* dataSet_ = nullptr;
    TDataSource* source_ = nullptr;
    TDBNavigator* navigator_ = nullptr;
};

// -----------------------------------------------------------------------------------------
// Enabling. Columns: First Prior Next Last Insert Delete Edit Post Cancel Refresh.

struct EnablingCase {
    const char* name;
    int rows;
    bool modifiable;
    std::vector<Kind> clicks; // after open
    const char* expected;
};

/// Closes any modal box that opens while it watches, and notes the title of each.
struct ModalWatcher {
    QTimer timer;
    bool sawDialog = false;
    std::vector<std::string> titles;
    ModalWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                sawDialog = true;
                titles.push_back(modal->windowTitle().toStdString());
                modal->close();
            }
        });
        timer.start(10);
    }
    void stop() { timer.stop(); }
};

class NavigatorEnablingTest : public ::testing::TestWithParam<EnablingCase> {};

void PrintTo(const EnablingCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(NavigatorEnablingTest, FollowsTheRecordSet) {
    const EnablingCase& c = GetParam();
    // The store's query is always modifiable; the memory record set stands in otherwise.
    auto owned = c.modifiable ? std::make_unique<Bench>(c.rows)
                              : std::make_unique<Bench>(c.rows, Bench::Memory{}, false);
    Bench& bench = *owned;
    bench.navigator().setConfirmDelete(false); // the confirmation has its own tests
    EXPECT_EQ(bench.enabled(), "0000000000") << "closed";
    bench.dataSet().open();
    for (Kind kind : c.clicks) {
        bench.click(kind);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_EQ(bench.enabled(), c.expected);
    bench.dataSet().close();
    EXPECT_EQ(bench.enabled(), "0000000000") << "closed again";
}

using K = Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigatorEnablingTest,
    ::testing::Values(
        //                                                       FPNLIDEPCR
        EnablingCase{"AfterOpen", 3, true, {}, "0011111001"},
        EnablingCase{"AfterNext", 3, true, {K::nbNext}, "1111111001"},
        EnablingCase{"AfterFirst", 3, true, {K::nbNext, K::nbFirst}, "0011111001"},
        EnablingCase{"AfterLast", 3, true, {K::nbLast}, "1100111001"},
        EnablingCase{
            "AfterPriorAtStart", 3, true, {K::nbNext, K::nbPrior, K::nbPrior}, "0011111001"},
        EnablingCase{"OneRecordNextFindsNoMore", 1, true, {K::nbNext}, "1100111001"},
        EnablingCase{"AfterEdit", 3, true, {K::nbEdit}, "0011110111"},
        EnablingCase{"AfterEditPost", 3, true, {K::nbEdit, K::nbPost}, "1111111001"},
        EnablingCase{"AfterEditCancel", 3, true, {K::nbEdit, K::nbCancel}, "1111111001"},
        EnablingCase{"AfterInsert", 3, true, {K::nbInsert}, "1111110111"},
        EnablingCase{"AfterInsertPost", 3, true, {K::nbInsert, K::nbPost}, "1111111001"},
        EnablingCase{"AfterInsertCancel", 3, true, {K::nbInsert, K::nbCancel}, "1111111001"},
        EnablingCase{"EmptyAfterOpen", 0, true, {}, "0000101001"},
        // edit on an empty record set appends: at-beginning cleared, at-end set
        EnablingCase{"EmptyAfterEdit", 0, true, {K::nbEdit}, "1100110111"},
        EnablingCase{"EmptyAfterInsertCancel", 0, true, {K::nbInsert, K::nbCancel}, "0000101001"},
        EnablingCase{"ReadOnlyAfterOpen", 3, false, {}, "0011000000"},
        EnablingCase{"ReadOnlyAfterNext", 3, false, {K::nbNext}, "1111000000"},
        EnablingCase{"ReadOnlyAfterLast", 3, false, {K::nbLast}, "1100000000"},
        EnablingCase{"ReadOnlyEmpty", 0, false, {}, "0000000000"},
        EnablingCase{"AfterDeleteOfLastOne", 1, true, {K::nbDelete}, "0000101001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NavigatorEnabling, AllDisabledWithoutDataSourceOrRecordSet) {
    TDBNavigator navigator;
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_FALSE(navigator.button(Kind(i))->isEnabled()) << i;

    TDataSource empty; // a data source without a record set
    navigator.setDataSource(&empty);
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_FALSE(navigator.button(Kind(i))->isEnabled()) << i;
}

TEST(NavigatorEnabling, BindingToAnOpenRecordSetEnablesAtOnce) {
    Bench bench(3);
    bench.navigator().setDataSource(nullptr);
    bench.dataSet().open();
    EXPECT_EQ(bench.enabled(), "0000000000");
    bench.navigator().setDataSource(&bench.source());
    EXPECT_EQ(bench.enabled(), "0011111001");
}

// Each notification recomputes only its own group: a change of modifiable that no notification
// announced shows in the position group after a move, in the editing group only after a state
// change.
TEST(NavigatorEnabling, GroupsAreRecomputedByTheirNotificationsOnly) {
    Bench bench(3, Bench::Memory{}, true);
    bench.dataSet().open();
    bench.memory->setModifiable(false);
    EXPECT_EQ(bench.enabled(), "0011111001") << "no notification yet";
    bench.click(K::nbNext); // current record moved: position group
    EXPECT_EQ(bench.enabled(), "1111101001");
    bench.memory->setModifiable(true);
    bench.click(K::nbEdit); // editing state changed: editing group (Delete unchanged)
    EXPECT_EQ(bench.enabled(), "1111100111");
}

// An enabled button shows its glyph in colour, a disabled one greyed.
TEST(NavigatorEnabling, DisabledGlyphsAreGreyed) {
    Bench bench(3);
    bench.dataSet().open(); // First disabled, Next enabled: both green glyphs
    const QImage bar = bench.navigator().grab().toImage();
    auto saturatedGreen = [&](Kind kind) {
        const QRect cell = bench.navigator().button(kind)->geometry();
        int count = 0;
        for (int y = cell.center().y() - 8; y < cell.center().y() + 8; ++y)
            for (int x = cell.center().x() - 8; x < cell.center().x() + 8; ++x) {
                const QColor c = bar.pixelColor(x, y);
                count += c.hsvSaturation() > 100 && c.hsvHue() >= 85 && c.hsvHue() < 160;
            }
        return count;
    };
    EXPECT_GT(saturatedGreen(K::nbNext), 20);
    EXPECT_GT(saturatedGreen(K::nbLast), 20);
    EXPECT_EQ(saturatedGreen(K::nbFirst), 0);
    EXPECT_EQ(saturatedGreen(K::nbPrior), 0);
}

// -----------------------------------------------------------------------------------------
// Clicks.

TEST(NavigatorClick, RunsTheOperationOfTheButtonOnce) {
    Bench bench(5);
    bench.dataSet().open();
    bench.click(K::nbNext);
    EXPECT_EQ(bench.dataSet().recNo(), 2);
    bench.click(K::nbNext);
    EXPECT_EQ(bench.dataSet().recNo(), 3);
    bench.click(K::nbPrior);
    EXPECT_EQ(bench.dataSet().recNo(), 2);
    bench.click(K::nbLast);
    EXPECT_EQ(bench.dataSet().recNo(), 5);
    bench.click(K::nbFirst);
    EXPECT_EQ(bench.dataSet().recNo(), 1);
    bench.click(K::nbInsert);
    EXPECT_EQ(bench.dataSet().state(), TDataSetState::dsInsert);
    bench.click(K::nbPost);
    EXPECT_EQ(bench.dataSet().recordCount(), 6);
    bench.click(K::nbEdit);
    EXPECT_EQ(bench.dataSet().state(), TDataSetState::dsEdit);
    bench.click(K::nbCancel);
    EXPECT_EQ(bench.dataSet().state(), TDataSetState::dsBrowse);
    EXPECT_EQ(bench.dataSet().pendingChanges().size(), 1u);
}

TEST(NavigatorClick, HeldDownDoesNotRepeat) {
    Bench bench(20);
    bench.dataSet().open();
    TDBNavButton* next = bench.navigator().button(K::nbNext);
    EXPECT_FALSE(next->autoRepeat());
    QTest::mousePress(next, Qt::LeftButton);
    QTest::qWait(800);
    QTest::mouseRelease(next, Qt::LeftButton);
    EXPECT_EQ(bench.dataSet().recNo(), 2);
}

TEST(NavigatorClick, OtherMouseButtonsAndReleasingOutsideDoNothing) {
    Bench bench(5);
    bench.dataSet().open();
    TDBNavButton* next = bench.navigator().button(K::nbNext);
    QTest::mouseClick(next, Qt::RightButton);
    QTest::mouseClick(next, Qt::MiddleButton);
    QTest::mousePress(next, Qt::LeftButton);
    QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(bench.dataSet().recNo(), 1);
}

TEST(NavigatorClick, NothingHappensWithoutAnOpenRecordSet) {
    ErrorRecorder recorder;
    Bench bench(3);
    // Buttons are disabled then, so the click is run directly as a stray click would.
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_NO_THROW(bench.navigator().clickButton(Kind(i))) << i;
    EXPECT_FALSE(bench.dataSet().active());
    bench.navigator().setDataSource(nullptr);
    bench.dataSet().open();
    for (int i = 0; i < kDBNavButtonCount; ++i)
        EXPECT_NO_THROW(bench.navigator().clickButton(Kind(i))) << i;
    EXPECT_EQ(bench.dataSet().recNo(), 1);
    EXPECT_EQ(bench.dataSet().recordCount(), 3);
    EXPECT_TRUE(recorder.errors.empty());
}

// An error of the operation leaves the click for the application's error path; the navigator
// neither swallows it nor shows it itself. The error path here shows a box as the application's
// does, so exactly that one box must come up.
TEST(NavigatorClick, ErrorsGoToTheErrorPath) {
    ErrorRecorder recorder;
    setErrorHandler([&](std::exception_ptr e) {
        recorder.errors.push_back(describeError(e));
        QMessageBox box(QMessageBox::Critical, "error path", "an error");
        box.exec();
    });
    Bench bench(3);
    bench.dataSet().open();
    bench.click(K::nbEdit);
    bench.click(K::nbPost); // a pending change: refresh is refused from now on

    ModalWatcher watcher;
    bench.click(K::nbRefresh);
    QTest::qWait(50);
    watcher.stop();

    EXPECT_EQ(watcher.titles, std::vector<std::string>{"error path"});
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0], "EDatabaseError: Must apply updates before refreshing data");
    EXPECT_EQ(bench.enabled(), "1111111001") << "the record set's state shows as it is";

    EXPECT_THROW(bench.navigator().clickButton(K::nbRefresh), EDatabaseError);
}

// -----------------------------------------------------------------------------------------
// Delete confirmation.

enum class Answer { OkButton, EnterKey, CancelButton, EscapeKey, CloseBox };

struct ConfirmCase {
    const char* name;
    Answer answer;
    bool deletes;
};

class NavigatorDeleteTest : public ::testing::TestWithParam<ConfirmCase> {};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(NavigatorDeleteTest, AsksFirst) {
    const ConfirmCase& c = GetParam();
    ErrorRecorder recorder;
    Bench bench(5);
    bench.dataSet().open();
    bench.click(K::nbNext);
    bench.click(K::nbNext); // record 3 of 5

    struct Seen {
        bool box = false;
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttonsLeftToRight;
        QString defaultButton;
    } seen;
    // Timers owned by the test, so none fires after it with dangling captures.
    QTimer answerer;
    answerer.setSingleShot(true);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.box = true;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* b : buttons)
            seen.buttonsLeftToRight << b->text();
        if (QPushButton* d = box->defaultButton())
            seen.defaultButton = d->text();

        auto find = [&](const QString& text) -> QAbstractButton* {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == text)
                    return b;
            return nullptr;
        };
        switch (c.answer) {
        case Answer::OkButton:
            QTest::mouseClick(find("&OK"), Qt::LeftButton);
            break;
        case Answer::CancelButton:
            QTest::mouseClick(find("Cancel"), Qt::LeftButton);
            break;
        case Answer::EnterKey:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Answer::EscapeKey:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Answer::CloseBox:
            box->close();
            break;
        }
    });
    // A box the answer did not close must not hang the run; it fails the test.
    bool leftOpen = false;
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            leftOpen = true;
            modal->hide();
        }
    });
    answerer.start(0);
    fallback.start(2000);
    bench.click(K::nbDelete);

    ASSERT_TRUE(seen.box) << "no modal message box";
    EXPECT_FALSE(leftOpen) << "the answer did not close the box";
    EXPECT_EQ(seen.text, "Delete record?");
    EXPECT_EQ(seen.title, "Confirmation");
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.buttonsLeftToRight, (QStringList{"&OK", "Cancel"}));
    EXPECT_EQ(seen.defaultButton, "&OK");

    EXPECT_EQ(bench.dataSet().recordCount(), c.deletes ? 4 : 5);
    EXPECT_EQ(bench.dataSet().recNo(), 3);
    EXPECT_EQ(bench.dataSet().pendingChanges().size(), c.deletes ? 1u : 0u);
    EXPECT_EQ(bench.key(), c.deletes ? 4 : 3);
    EXPECT_TRUE(recorder.errors.empty()) << "nothing is reported";
}

INSTANTIATE_TEST_SUITE_P(Answers, NavigatorDeleteTest,
                         ::testing::Values(ConfirmCase{"OkButton", Answer::OkButton, true},
                                           ConfirmCase{"EnterKey", Answer::EnterKey, true},
                                           ConfirmCase{"CancelButton", Answer::CancelButton, false},
                                           ConfirmCase{"EscapeKey", Answer::EscapeKey, false},
                                           ConfirmCase{"CloseBox", Answer::CloseBox, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NavigatorDelete, WithoutConfirmDeleteDeletesAtOnce) {
    Bench bench(3);
    bench.navigator().setConfirmDelete(false);
    bench.dataSet().open();
    ModalWatcher watcher;
    bench.click(K::nbDelete);
    watcher.stop();
    EXPECT_FALSE(watcher.sawDialog);
    EXPECT_EQ(bench.dataSet().recordCount(), 2);
}

} // namespace
