// Common main for every GoogleTest binary of the project.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The firmware is multi-threaded from the first call: death tests must re-exec.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
