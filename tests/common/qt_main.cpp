// gtest main for tests that drive windows: one application object on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/ui/ui.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    rt::init_run_time(argc, argv, "tests");
    return RUN_ALL_TESTS();
}
