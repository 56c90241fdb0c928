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
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "sim_panel_test_client.h"
#include "sim_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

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

// Berlin's offset from UTC at `t`, in hours: +2 from the last Sunday of March to the last Sunday
// of October (01:00 UTC both), +1 otherwise.
int berlin_offset_hours(time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    const auto last_sunday_0100 = [&](int month) {
        std::tm day{};
        day.tm_year = utc.tm_year;
        day.tm_mon = month + 1; // the first of the next month, then back to its Sunday before
        day.tm_mday = 1;
        day.tm_hour = 1;
        time_t first = timegm(&day);
        std::tm check{};
        gmtime_r(&first, &check);
        const int back = check.tm_wday == 0 ? 7 : check.tm_wday;
        return first - back * 86400;
    };
    return t >= last_sunday_0100(2) && t < last_sunday_0100(9) ? 2 : 1;
}

TEST(TimeServiceSystem, ClockIsSetFromChrony) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-time-");
    const uint16_t port = quilbex_test::free_peer_port("127.0.0.1");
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

    // The clock is the host's again (within a minute), shown in Berlin's offset (+01:00, or +02:00 in
    // summer). The local date differs from the host's UTC date for an hour or two each night, so the
    // time is compared, not the date.
    const std::string date = run("date");
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(date, shown, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\+(0[12]):00)")))
        << date;
    std::tm local{};
    local.tm_year = std::stoi(shown[1]) - 1900;
    local.tm_mon = std::stoi(shown[2]) - 1;
    local.tm_mday = std::stoi(shown[3]);
    local.tm_hour = std::stoi(shown[4]);
    local.tm_min = std::stoi(shown[5]);
    local.tm_sec = std::stoi(shown[6]);
    const time_t device_utc = timegm(&local) - std::stoi(shown[7]) * 3600;
    const time_t now = ::time(nullptr);
    EXPECT_LE(std::abs(static_cast<long long>(device_utc - now)), 60) << date;
    EXPECT_EQ(std::stoi(shown[7]), berlin_offset_hours(now)) << date;
    EXPECT_EQ(sim.stop(), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
