// The shell's tests need one QApplication for the views; they draw offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "PlatformKit/testing/TestRun.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return platform::testing::runAllTests();
}
