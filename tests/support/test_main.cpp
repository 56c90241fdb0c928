// Common main for every GoogleTest binary of the project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

// A death test's child runs this main again; it keeps its parent's folder.
bool is_death_test_child(int argc, char** argv) {
    for(int i = 1; i < argc; i++)
        if(std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The firmware is multi-threaded from the first call: death tests must re-exec.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    // Everything the tests, their devices and peers write to $TMPDIR goes into one folder of this
    // process, removed when the tests are done. Peers that drop privileges (nginx's workers) read
    // files below it, so it is open to read.
    std::string folder;
    if(!is_death_test_child(argc, argv)) {
        std::string pattern = quilbex_test::temp_path("quilbex-test-XXXXXX");
        if(mkdtemp(pattern.data())) {
            folder = pattern;
            chmod(folder.c_str(), 0755);
            setenv("TMPDIR", folder.c_str(), 1);
        }
    }
    const int result = RUN_ALL_TESTS();
    if(!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return result;
}
