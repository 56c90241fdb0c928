// The time service over the storage stand-in, the network core and a fake SNTP server on a
// loopback UDP port: the synchronisation schedule, retries and the Wi-Fi trigger on the virtual
// clock; malformed and out-of-range server replies; local time across daylight-saving changes;
// the "date" and "timezone" commands.
#include "time_service.h"

#include <cli_command_test_support.h>
#include <mongoose_port.h>
#include <network.h>
#include <network_host.h>
#include <storage_test_fixture.h>
#include <wifi_fake.h>

#include <core/event_loop_test_support.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kStartMs = 1798545600000; // 2026-12-29 12:00:00 UTC
constexpr uint64_t kNtpEpochOffset = 2208988800ULL;

void set_rtc(int64_t ms) {
    const DateTimeMs dt = datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(ms));
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
}

std::vector<uint8_t> ntp_reply(int64_t ms, uint8_t first = 0x24, uint8_t stratum = 2) {
    std::vector<uint8_t> p(48, 0);
    p[0] = first; // no leap warning, version 4, server
    p[1] = stratum;
    const uint64_t seconds = static_cast<uint64_t>(ms / 1000) + kNtpEpochOffset;
    const uint64_t fraction = (static_cast<uint64_t>(ms % 1000) << 32) / 1000 + 1;
    for(int i = 0; i < 4; i++) {
        p[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
        p[44 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
    }
    return p;
}

// A UDP server on 127.0.0.1 that answers each request with what `answer` gives (empty: silence).
class FakeSntpServer {
public:
    FakeSntpServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeSntpServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    void set_answer(std::function<std::vector<uint8_t>()> answer) {
        std::lock_guard<std::mutex> g(mutex_);
        answer_ = std::move(answer);
    }
    int requests() const {
        return requests_.load();
    }
    std::string url() const {
        return "udp://127.0.0.1:" + std::to_string(port_);
    }

private:
    void run() {
        while(!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if(poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if(n != 48 || (buf[0] & 7) != 3) continue;
            std::vector<uint8_t> reply;
            {
                std::lock_guard<std::mutex> g(mutex_);
                if(answer_) reply = answer_();
            }
            requests_++;
            if(!reply.empty()) sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::function<std::vector<uint8_t>()> answer_;
    std::thread thread_;
};

class TimeServiceTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        sim_board_init((root_ + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        set_rtc(kStartMs);
        orvo_log_set_level(OrvoLogLevelTrace);
        network::HostConfig config;
        config.port_offset = 0;
        network::host_configure(config);
        orvo_test::TestThread starter("NetStart", [] { network_on_system_start(); });
        starter.start();
        ASSERT_TRUE(starter.wait_done());
        mongoose_dns_startup();
        start_service("WifiSrv", 4096, wifi_srv, "wifi");
        wifi_ = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    }
    void write_settings(const std::string& values) {
        put("/ext/apps_data/time/settings.json", R"({"version":1,"values":{)" + values + "}}");
    }
    void start_time(bool virtual_clock = true) {
        sim_clock_set_virtual(virtual_clock);
        start_service("TimeSrv", 2048, time_srv, "time");
        time_ = static_cast<Time*>(orvo_record_open(RECORD_TIME));
        if(virtual_clock) orvo::test::settle();
    }
    static void start_service(const char* name, uint32_t stack, OrvoThreadCallback entry, const char* appid) {
        OrvoThread* thread = orvo_thread_alloc_service(name, stack, entry, nullptr);
        orvo_thread_set_appid(thread, appid);
        orvo_thread_start(thread);
    }
    // Advances the virtual clock and waits (host time, bounded) until the service has the result
    // of a run that this step started.
    void advance_s(uint32_t seconds) {
        orvo::test::advance(seconds * 1000U);
    }
    // The worker polls its event manager once a virtual second: the clock moves on in small
    // steps (each a quiescence wait) until the log shows the result, within a bounded number.
    bool wait_log(const std::string& text, size_t count = 1) {
        for(int i = 0; i < 400; i++) {
            if(occurrences(text) >= count) return true;
            if(!sim_clock_advance(100)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    size_t occurrences(const std::string& text) {
        const std::string all = log_->text();
        size_t n = 0;
        for(size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) n++;
        return n;
    }
    void set_wifi(WifiState state) {
        wifi_fake_set_state(wifi_, state);
        orvo::test::settle();
    }
    std::string server_settings() {
        return R"("server_address":")" + server_.url() + R"(")";
    }

    FakeSntpServer server_;
    Wifi* wifi_ = nullptr;
    Time* time_ = nullptr;
};

TEST_F(TimeServiceTest, BootDelayThenBackgroundInterval) {
    // The clock is 2.5 s fast: the server's time is 2.5 s behind it
    server_.set_answer([] { return ntp_reply(orvo_hal_rtc_get_timestamp_ms() - 2500); });
    write_settings(server_settings());
    start_time();
    advance_s(299);
    EXPECT_EQ(server_.requests(), 0);
    advance_s(1);
    ASSERT_TRUE(wait_log("SNTP time update successful")) << "requests " << server_.requests();
    // (the virtual clock may move on by a step between the reply and the adjustment)
    EXPECT_TRUE(std::regex_search(log_->text(), std::regex("RTC time adjusted by -2\\.[4-6]\\d\\d seconds")))
        << log_->text();
    EXPECT_EQ(time_get_status(time_), TimeStatusInSync);
    EXPECT_EQ(server_.requests(), 1);
    advance_s(10799);
    EXPECT_EQ(server_.requests(), 1);
    advance_s(1);
    ASSERT_TRUE(wait_log("SNTP time update successful", 2));
    EXPECT_EQ(server_.requests(), 2);
}

// Replies that must not set the clock: malformed ones, and times out of the sane range (before the
// build date, or decades after it). Each run fails, the clock keeps its time, and a retry follows
// after the retry interval.
TEST_F(TimeServiceTest, BadRepliesAreRefusedAndRetried) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
    };
    const std::vector<Case> cases = {
        {"short", std::vector<uint8_t>(20, 0x24)},
        {"client mode", ntp_reply(kStartMs, 0x23)},
        {"stratum 0 (kiss of death)", ntp_reply(kStartMs, 0x24, 0)},
        {"alarm", ntp_reply(kStartMs, 0xE4)},
        {"before the build date", ntp_reply(946684800000)}, // 2000-01-01
        {"far ahead", ntp_reply(4102444800000)}, // 2100-01-01
    };
    write_settings(server_settings());
    start_time();
    int runs = 0;
    for(const Case& c : cases) {
        const std::vector<uint8_t> reply = c.reply;
        server_.set_answer([reply] { return reply; });
        // The clock runs with the virtual time: only a jump away from it would be a change
        const int64_t before = orvo_hal_rtc_get_timestamp_ms() - static_cast<int64_t>(orvo_get_tick());
        advance_s(runs == 0 ? 300 : 600);
        runs++;
        ASSERT_TRUE(wait_log("SNTP time update failed", static_cast<size_t>(runs))) << c.what << "\n" << log_->text();
        EXPECT_EQ(server_.requests(), runs) << c.what;
        EXPECT_EQ(time_get_status(time_), TimeStatusRetry) << c.what;
        EXPECT_LT(std::llabs(orvo_hal_rtc_get_timestamp_ms() - static_cast<int64_t>(orvo_get_tick()) - before), 1000)
            << c.what;
    }
    EXPECT_NE(log_->text().find("outside the sane range, clock kept"), std::string::npos);
    EXPECT_EQ(log_->text().find("RTC time adjusted"), std::string::npos);
}

TEST_F(TimeServiceTest, WifiConnectionTriggers) {
    server_.set_answer([] { return ntp_reply(orvo_hal_rtc_get_timestamp_ms()); });
    write_settings(server_settings());
    start_time();
    advance_s(20);
    set_wifi(WifiStateConnecting);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(wait_log("SNTP time update successful", 1));
    EXPECT_EQ(server_.requests(), 1);
    set_wifi(WifiStateConnected); // the same state again: nothing
    set_wifi(WifiStateReconnecting);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(wait_log("SNTP time update successful", 2));
    EXPECT_EQ(server_.requests(), 2);
}

TEST_F(TimeServiceTest, DisabledRunsOnlyOnWifi) {
    server_.set_answer([] { return ntp_reply(orvo_hal_rtc_get_timestamp_ms()); });
    write_settings(server_settings() + R"(,"is_enabled":false)");
    start_time();
    advance_s(600);
    EXPECT_EQ(server_.requests(), 0);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(wait_log("SNTP time update successful"));
    advance_s(20000);
    EXPECT_EQ(server_.requests(), 1);
    EXPECT_EQ(time_get_status(time_), TimeStatusBoot);
}

TEST_F(TimeServiceTest, LocalTimeAcrossDaylightSavingChanges) {
    start_time();
    struct Case {
        const char* zone;
        int64_t utc_ms;
        const char* local;
    };
    const std::vector<Case> cases = {
        {"New York", 1772953200000 - 1000, "2026-03-08T01:59:59-05:00"}, // 2026-03-08 06:59:59 UTC
        {"New York", 1772953200000, "2026-03-08T03:00:00-04:00"},
        {"New York", 1793512800000, "2026-11-01T01:00:00-05:00"}, // 06:00 UTC, back to EST
        {"Berlin", 1774746000000 - 1000, "2026-03-29T01:59:59+01:00"}, // 00:59:59 UTC
        {"Berlin", 1774746000000, "2026-03-29T03:00:00+02:00"},
        {"Berlin", 1792890000000, "2026-10-25T02:00:00+01:00"}, // 01:00 UTC
        {"Auckland", 1775311200000 - 1000, "2026-04-05T02:59:59+13:00"}, // 2026-04-04 13:59:59 UTC
        {"Auckland", 1775311200000, "2026-04-05T02:00:00+12:00"},
        {"Tokyo", kStartMs, "2026-12-29T21:00:00+09:00"},
    };
    for(const Case& c : cases) {
        TimeSettings s;
        time_get_settings(time_, &s);
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &s.timezone)) << c.zone;
        s.is_enabled = false;
        ASSERT_TRUE(time_set_settings(time_, &s));
        set_rtc(c.utc_ms);
        std::string text;
        orvo_test::TestThread caller("Caller", [&] {
            const LocalTime local = time_get_local_time(time_);
            char buf[DATETIME_TIMESTAMP_BUF_SIZE];
            datetime_format_timestamp(&local, buf);
            text = buf;
        });
        caller.start();
        caller.wait_stopped();
        EXPECT_EQ(text, c.local) << c.zone << " " << c.utc_ms;
    }
}

TEST_F(TimeServiceTest, DateAndTimezoneCommands) {
    write_settings(R"("is_enabled":false)");
    start_time();
    EXPECT_EQ(cli_test::command(cli_command_date, ""), "2026-12-29T07:00:00-05:00\r\n");
    EXPECT_EQ(cli_test::command(cli_command_date, "yesterday"), "Invalid datetime format, use ISO 8601 timestamp\r\n");
    EXPECT_EQ(cli_test::command(cli_command_date, "2027-01-02T03:04:05+01:00"),
              "New datetime is: 2027-01-01T21:04:05-05:00\r\n");
    EXPECT_EQ(cli_test::command(cli_command_timezone, ""), "New York\r\n");
    EXPECT_EQ(cli_test::command(cli_command_timezone, "Berlin"), "Timezone set OK, new timezone: Berlin\r\n");
    EXPECT_EQ(cli_test::command(cli_command_timezone, ""), "Berlin\r\n");
    EXPECT_NE(get("/ext/apps_data/time/settings.json").find(R"("Berlin")"), std::string::npos);
    const std::string invalid = cli_test::command(cli_command_timezone, "Atlantis");
    EXPECT_EQ(invalid.rfind("Invalid timezone. Possible values:\r\n", 0), 0u);
    EXPECT_NE(invalid.find("\r\nNew York\r\n"), std::string::npos);
    EXPECT_EQ(cli_test::command(cli_command_date, ""), "2027-01-02T03:04:05+01:00\r\n");
}

} // namespace
