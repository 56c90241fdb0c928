// "storage_benchmark" through the TCP shell of a running quilbex-sim: the card's state, the tree
// counts, one write and one read line per run size, and the file left on the card.
#include <settings_app_system_test_support.h>

#include <regex>

namespace {

using namespace settings_system_test;

class StorageBenchmarkSystemTest : public SettingsAppSystemTest {};

TEST_F(StorageBenchmarkSystemTest, PrintsItsTable) {
    const std::string out = run("storage_benchmark", 120s);
    EXPECT_NE(out.find("SD card is alive\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Listing /ext directory\r\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Total files: [1-9][0-9]*\r\nTotal directories: [1-9][0-9]*\r\n")))
        << out;
    size_t from = 0;
    for(int blocks : {1, 2, 5, 10, 50, 64, 128, 256}) {
        const std::string size = std::to_string(blocks * 512);
        for(const char* what : {"Write", "Read"}) {
            const std::regex line(
                std::string(what) + " " + size +
                " bytes took [0-9]+\\.[0-9]{3} ms, speed [0-9]+\\.[0-9]{2} KiB/s \\([0-9]+\\.[0-9]{2} MiB/s\\)\r\n");
            std::smatch m;
            const std::string rest = out.substr(from);
            ASSERT_TRUE(std::regex_search(rest, m, line)) << what << " " << size << " in\n" << rest;
            from += size_t(m.position(0) + m.length(0));
        }
    }
    // No red line: no failure and no mismatch.
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << out;
    EXPECT_NE(run("storage stat /ext/benchmark.bin").find("131072"), std::string::npos);
}

} // namespace
