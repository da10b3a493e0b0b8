// gtest main for tests that drive windows: one application object on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/ui/ui.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    rt::init_run_time(argc, argv, "tests");
    int rc = RUN_ALL_TESTS();
    // end as the programs end: the embedded browser's globals must not be torn down at exit
    std::fflush(nullptr);
    std::_Exit(rc);
}
