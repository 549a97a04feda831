#include <QApplication>
#include <gtest/gtest.h>

// One QApplication for every test of an executable. Widget tests run on the offscreen
// platform, also when the executable is only asked to list its tests.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
