// The running device sets its clock from Debian's chrony serving NTP on a loopback port: the clock
// is put off with "date", applying settings (here "timezone") starts a synchronisation at once, and
// "date" then shows the host's time again in the new zone.
#include <gtest/gtest.h>

#include <free_ports.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sim_panel_test_client.h"
#include "sim_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

uint16_t free_udp_port() {
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    for(int i = 0; i < 2000; i++) {
        const uint16_t port = static_cast<uint16_t>(20000 + rng() % 12000);
        if(quilbex_test::port_free("127.0.0.1", port)) return port;
    }
    return 0;
}

// chronyd in the foreground, serving its own clock (stratum 1) on 127.0.0.1:port, never touching
// the host's clock.
class Chrony {
public:
    Chrony(const std::string& dir, uint16_t port) {
        const std::string conf = dir + "/chrony.conf";
        std::ofstream(conf) << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 1\ncmdport 0\n"
                            << "pidfile " << dir << "/chronyd.pid\ndriftfile " << dir << "/drift\n";
        const std::string log = dir + "/chronyd.log";
        std::vector<std::string> args = {"/usr/sbin/chronyd", "-d", "-x", "-f", conf};
        if(geteuid() == 0) {
            args.push_back("-u");
            args.push_back("root");
        }
        std::vector<char*> argv;
        for(std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Chrony() {
        if(pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const {
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
};

TEST(TimeServiceSystem, ClockIsSetFromChrony) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-time-");
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    Chrony chrony(dir, port);
    ASSERT_TRUE(chrony.started());

    SimProcess::Options options;
    options.device_dir = dir + "/device";
    {
        SimProcess first;
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete", 30s)) << first.output();
        EXPECT_EQ(first.stop(), 0);
    }
    const std::string file = options.device_dir + "/card/ext/apps_data/time/settings.json";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << R"({"version":1,"values":{"is_enabled":true,"server_address":"udp://127.0.0.1:)" << port
                        << R"(","timezone":"New York"}})";

    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    Stream shell;
    ASSERT_TRUE(shell.connect_tcp("127.0.2.1", sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    auto run = [&](const std::string& command) {
        const size_t start = shell.received().size();
        if(!shell.send_text(command + "\r\n")) return std::string("<not sent>");
        if(!shell.wait_for("\r\n>: ", 10s)) return "<no prompt> " + shell.received().substr(start);
        return shell.received().substr(start);
    };
    EXPECT_NE(run("date 2031-06-01T00:00:00Z").find("New datetime is: 2031-05-31T20:00:00-04:00"), std::string::npos);
    const size_t before = sim.output().size();
    EXPECT_NE(run("timezone Berlin").find("Timezone set OK, new timezone: Berlin"), std::string::npos);
    ASSERT_TRUE(sim.wait_for("RTC time adjusted by -", 20s, before)) << sim.output().substr(before);

    // The clock is the host's again (within a minute), shown in Berlin's offset
    const std::string date = run("date");
    char expect[16];
    const time_t now = ::time(nullptr);
    strftime(expect, sizeof(expect), "%Y-%m-%d", gmtime(&now));
    EXPECT_NE(date.find(expect), std::string::npos) << date;
    EXPECT_NE(date.find("+01:00"), std::string::npos) << date;
    EXPECT_EQ(sim.stop(), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
