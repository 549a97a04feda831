/*
 * Exceptions are handed to TApplication::handleException, and the tests check what the user sees,
 * what the log receives and whether the program goes on. TestApplication swaps the real dialog for
 * a callback that records each message and returns the chosen answer: true continues, false ends
 * the process with status 0. Paths that end the process run as death tests in a child process. The
 * last test opens the real showErrorDialog and answers it from a timer.
 */
#include "app/Application.h"
#include "app/ErrorDialog.h"
#include "app/MessageText.h"
#include "core/Errors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace blobview;

namespace {

struct Shown {
    QString caption;
    QString text;
};

// An application whose error dialog is answered by the test.
struct TestApplication {
    // These come before app because members are initialised in the order of declaration, and app's
    // constructor is given both argc and argv.
    int argc = 1;
    // Two dots in the file name show that only the last extension is dropped: the caption becomes
    // "my.viewer", not "my".
    char program[64] = "/opt/tools/my.viewer.exe";
    char* argv[2] = {program, nullptr};
    TApplication app{argc, argv};
    std::vector<Shown> shown;
    bool answerOk = true;

    explicit TestApplication(bool initialize = true) {
        // The callback holds this, so a copied or moved TestApplication would still report into
        // the original object.
        app.setDialog([this](const QString& caption, const QString& text) {
            shown.push_back({caption, text});
            return answerOk;
        });
        if (initialize)
            app.initialize();
    }
};

// The parameter is taken by its concrete type, so the exception_ptr holds an EDatabaseError or
// EAbort and not a slice of a base class.
std::exception_ptr errorOf(auto exception) {
    return std::make_exception_ptr(exception);
}

} // namespace

TEST(ErrorPath, OkShowsTheMessageOnlyAndGoesOn) {
    TestApplication t;
    testing::internal::CaptureStderr();
    t.app.handleException(errorOf(EDatabaseError("SQLQImageTable : The dataset is empty")));
    t.app.handleException(errorOf(EInOutError("second")));
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(t.shown.size(), 2u);              // the reporting guard was cleared after the first
    EXPECT_EQ(t.shown[0].caption, "my.viewer"); // file name without directory and extension
    EXPECT_EQ(t.shown[0].text.toStdString(),
              errorDialogText("SQLQImageTable : The dataset is empty"));
    EXPECT_EQ(t.shown[0].text.indexOf("EDatabaseError"), -1); // the kind is never shown
    // The diagnostic log carries kind and message, one line each.
    EXPECT_EQ(log, "EDatabaseError: SQLQImageTable : The dataset is empty\nEInOutError: second\n");
}

// Each block has its own application, destroyed before the next is made, so a terminated or
// uninitialised state cannot leak into another case.
TEST(ErrorPath, WhatIsNeverShown) {
    {
        TestApplication t;
        t.app.handleException(errorOf(EAbort("quiet")));
        EXPECT_TRUE(t.shown.empty()) << "the silent abort";
    }
    {
        TestApplication t(false);
        t.app.handleException(errorOf(EDatabaseError("early")));
        EXPECT_TRUE(t.shown.empty()) << "before initialise";
    }
    {
        TestApplication t;
        t.app.terminate();
        t.app.handleException(errorOf(EDatabaseError("late")));
        EXPECT_TRUE(t.shown.empty()) << "after terminate";
    }
}

TEST(ErrorPath, ReleasesTheMouseCaptureBeforeTheDialog) {
    TestApplication t;
    QWidget widget;
    widget.show();
    widget.grabMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), &widget);
    // Starts as the widget, not null, so the test also fails if the dialog callback is never
    // called.
    QWidget* grabberDuringDialog = &widget;
    t.app.setDialog([&](const QString&, const QString&) {
        grabberDuringDialog = QWidget::mouseGrabber();
        return true;
    });
    t.app.handleException(errorOf(EDatabaseError("x")));
    EXPECT_EQ(grabberDuringDialog, nullptr);
}

using ErrorPathDeathTest = ::testing::Test;

TEST_F(ErrorPathDeathTest, CancelEndsTheProgramWithStatusZero) {
    // In this style the child starts the test program afresh and runs this test up to the death
    // statement, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestApplication t;
            t.answerOk = false;
            t.app.handleException(errorOf(EDatabaseError("x")));
            std::exit(3); // not reached
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorPathDeathTest, ASecondErrorDuringAReportEndsAtOnceWithoutASecondDialog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestApplication t;
            int dialogs = 0;
            t.app.setDialog([&](const QString&, const QString&) {
                // The exit codes tell the outcomes apart. The first report makes dialogs 1, and
                // the nested handleException has to end the process with 0. A second dialog would
                // give 4, and a nested call that returned would let the outer one return too and
                // give 3.
                ++dialogs;
                if (dialogs > 1)
                    std::exit(4); // a second dialog would be a fault
                t.app.handleException(errorOf(EDatabaseError("during the report")));
                return true;
            });
            t.app.handleException(errorOf(EDatabaseError("first")));
            std::exit(3); // not reached
        },
        ::testing::ExitedWithCode(0), "");
}

// The real dialog, answered the way a user would.
TEST(ErrorDialog, ButtonsDefaultAndEscape) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        TErrorAnswer expected;
    } cases[] = {
        {"Return", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, TErrorAnswer::Ok},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
         TErrorAnswer::Cancel},
        {"close box", [](QMessageBox* b) { b->close(); }, TErrorAnswer::Cancel},
        {"click Cancel",
         [](QMessageBox* b) {
             for (QAbstractButton* button : b->buttons())
                 if (button->text() == "Cancel")
                     button->click();
         },
         TErrorAnswer::Cancel},
    };
    for (const Case& c : cases) {
        QString title, text;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString defaultText;
        // showErrorDialog blocks until it is answered, so the answer is queued beforehand and runs
        // inside the dialog's own event loop. The locals captured by reference are filled by the
        // time the call returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Answering comes last because it closes the box whose texts and buttons were read
            // above.
            c.answer(box);
        });
        TErrorAnswer answer = showErrorDialog("blobview", "message.\r\n\r\nPress OK");
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(title, "blobview");
        EXPECT_EQ(text, "message.\r\n\r\nPress OK");
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_TRUE(buttons.contains("&OK") && buttons.contains("Cancel")) << c.name;
        EXPECT_EQ(defaultText, "&OK");
    }
}
