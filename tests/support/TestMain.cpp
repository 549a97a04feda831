#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for every test of an executable; widget tests run on the offscreen
// platform (set in the CTest environment).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
