// The main of every test executable without views.
#include <gtest/gtest.h>

#include "PlatformKit/testing/TestRun.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return platform::testing::runAllTests();
}
