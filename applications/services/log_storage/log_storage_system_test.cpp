// "log_dump" on the running device through the TCP shell: the dump file on the card holds the
// device information, the main chip's start-up log and the co-processor's console lines.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sim_panel_test_client.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

TEST(LogStorageSystem, LogDumpWritesBothLogsToTheCard) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    // The name is a fact of the device information once its service has read its settings and
    // registered its part (shortly after its log line)
    ASSERT_TRUE(sim.wait_for("Device name: Quilbex", 10s)) << sim.output();
    Stream shell;
    ASSERT_TRUE(shell.connect_tcp("127.0.2.1", sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    // The co-processor's console lines come over its serial line at the wire's pace, so on a busy
    // host they may reach the device after its prompt, and the name's part of the device
    // information may be registered after the dump: dump again (bounded) until both are in.
    std::string file;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for(;;) {
        const size_t start = shell.received().size();
        ASSERT_TRUE(shell.send_text("log_dump\r\n"));
        ASSERT_TRUE(shell.wait_for("\r\n>: ", 10s)) << shell.received();
        EXPECT_NE(shell.received().find("Log successfully saved to /ext/log.txt.", start), std::string::npos)
            << shell.received();
        std::ifstream in(sim.device_dir() + "/card/ext/log.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        file = ss.str();
        if((file.find("SiWG917 stand-in: host link up\r\n") != std::string::npos &&
            file.find("name: Quilbex\r\n") != std::string::npos) ||
           std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(file.rfind("[------ Device Info ------]\r\n", 0), 0u) << file.substr(0, 200);
    EXPECT_NE(file.find("u5_firmware_version: "), std::string::npos);
    EXPECT_NE(file.find("name: Quilbex\r\n"), std::string::npos);
    const size_t local = file.find("\r\n[------ STM32U5 ------]\r\n");
    const size_t remote = file.find("\r\n[------ SiWG917 ------]\r\n");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(remote, std::string::npos);
    EXPECT_NE(file.substr(local, remote - local).find("Startup complete"), std::string::npos);
    EXPECT_NE(file.find("SiWG917 stand-in: host link up\r\n", remote), std::string::npos) << file.substr(remote);
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
