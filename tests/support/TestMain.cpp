#include <gtest/gtest.h>
#ifdef BLOBVIEW_TEST_GUI_ONLY
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif

// One application object for every test of an executable: a QApplication for widget tests, a
// QGuiApplication for the libraries that must not need widgets. Both run on the offscreen
// platform, also when the executable is only asked to list its tests.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
