// The device as its owner uses it from the host: one program per device folder, and what an orderly
// power-off leaves behind.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using quilbex_test::SimProcess;

struct TempDir {
    std::string path = SimProcess::make_temp_dir("quilbex-device-use");
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Sends one line to the control socket and returns the answer line (empty on failure).
std::string control_ask(const std::string& socket_path, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return "";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    std::string answer;
    if(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string text = line + "\n";
        if(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char c = 0;
            while(::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
        }
    }
    ::close(fd);
    return answer;
}

// A second program on a device folder in use would write the same card and NVM files: it is
// refused, and the first device runs on, also through a reset (the re-executed program takes the
// folder again). Once the first is off, the folder can be used again.
TEST(DeviceFolder, SecondProgramOnAFolderInUseIsRefused) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    SimProcess::Options options;
    options.device_dir = dir.path;
    SimProcess first;
    ASSERT_TRUE(first.start(options));
    ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output() << first.error_output();

    // The same folder under another spelling is the same device
    for(const std::string& spelling : {dir.path, dir.path + "/", dir.path + "/."}) {
        SimProcess second;
        SimProcess::Options other = options;
        other.device_dir = spelling;
        ASSERT_TRUE(second.start(other));
        const auto status = second.wait_exit();
        ASSERT_TRUE(status.has_value()) << spelling;
        EXPECT_EQ(*status, 1) << spelling;
        EXPECT_NE(
            second.error_output().find("is in use by another quilbex-sim (process " + std::to_string(first.pid()) + ")"),
            std::string::npos)
            << second.error_output();
        EXPECT_EQ(second.output().find("Startup complete"), std::string::npos) << spelling;
    }

    // A reset keeps the folder: the re-executed program starts and a newcomer is still refused
    const size_t before_reset = first.output().size();
    first.signal(SIGHUP);
    ASSERT_TRUE(first.wait_for("Startup complete\r\n", std::chrono::seconds(20), before_reset)) << first.output();
    {
        SimProcess second;
        ASSERT_TRUE(second.start(options));
        const auto status = second.wait_exit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1) << second.error_output();
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.stop(), 0);

    SimProcess again;
    ASSERT_TRUE(again.start(options));
    ASSERT_TRUE(again.wait_for("Startup complete\r\n")) << again.output() << again.error_output();
    EXPECT_EQ(again.stop(), 0);
}

// Every orderly power-off removes the control socket from the host; a reset keeps it serving.
TEST(ControlSocket, OrderlyPowerOffRemovesTheSocket) {
    enum class Off {
        Sigterm,
        Sigint,
        ControlPoweroff
    };
    for(const Off off : {Off::Sigterm, Off::Sigint, Off::ControlPoweroff}) {
        SCOPED_TRACE(static_cast<int>(off));
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string control = dir.path + "/control.sock";
        SimProcess sim;
        SimProcess::Options options;
        options.extra_args = {"--control", control};
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output() << sim.error_output();
        ASSERT_TRUE(std::filesystem::is_socket(control));
        EXPECT_EQ(control_ask(control, "usb"), "OK plugged");

        if(off == Off::Sigterm) {
            const size_t before_reset = sim.output().size();
            sim.signal(SIGHUP);
            ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(20), before_reset));
            EXPECT_EQ(control_ask(control, "usb"), "OK plugged");
            sim.signal(SIGTERM);
        } else if(off == Off::Sigint) {
            sim.signal(SIGINT);
        } else {
            EXPECT_EQ(control_ask(control, "poweroff"), "OK");
        }
        const auto status = sim.wait_exit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << sim.error_output();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(control))) << control;
    }
}

// A second device given the control socket path of a running one is refused: the first keeps its
// socket. A socket that nobody serves any more (the device was killed) is taken over.
TEST(ControlSocket, ASocketARunningDeviceServesIsNotTaken) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string control = dir.path + "/control.sock";
    SimProcess::Options options;
    options.extra_args = {"--control", control};
    SimProcess first;
    ASSERT_TRUE(first.start(options));
    ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output() << first.error_output();
    ASSERT_EQ(control_ask(control, "usb unplug"), "OK unplugged");
    {
        SimProcess second;
        ASSERT_TRUE(second.start(options));
        const auto status = second.wait_exit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        EXPECT_NE(second.error_output().find("control socket " + control + " is in use by another running device"),
                  std::string::npos)
            << second.error_output();
    }
    // Still the first device's socket
    EXPECT_EQ(control_ask(control, "usb"), "OK unplugged");

    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit().has_value());
    ASSERT_TRUE(std::filesystem::is_socket(control));
    SimProcess next;
    ASSERT_TRUE(next.start(options));
    ASSERT_TRUE(next.wait_for("Startup complete\r\n")) << next.output() << next.error_output();
    EXPECT_EQ(control_ask(control, "usb"), "OK plugged");
    EXPECT_EQ(next.stop(), 0);
}

} // namespace
