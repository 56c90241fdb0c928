// The updater service on the virtual clock, in-process with the network core, the card double, a
// power record double and the time service: the check schedule (the first check after the start-up
// interval, the next one a check interval after a success, a failure retried after the same
// interval) and the automatic update's decisions (the window in local time, the pause of the timer
// scene, the debug flag, only a strictly newer build), as tables. The update server is Debian's
// nginx on 127.0.3.1 serving a directory document made by tools/update_bundle_tool.py.
#include "updater.h"

#include <fetch_peers_test_support.h>
#include <mongoose_port.h>
#include <network.h>
#include <network_host.h>
#include <power_test_record.h>
#include <shell_output.h>
#include <storage_test_fixture.h>
#include <time_service.h>
#include <version/version.h>
#include <wifi_fake.h>

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <core/sim_clock.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_nvm.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int64_t kStartMs = 1798506000000; // 2026-12-29 01:00:00 UTC
constexpr uint32_t kMinute = 60000;

std::string run(const std::string& command) {
    return quilbex_test::shell_output(command);
}

std::atomic<int> g_checks_started{0};
std::atomic<int> g_sessions_stopped{0};

void count_sessions(const void* value, void*) {
    if(static_cast<const UpdaterUpdateState*>(value)->event == UpdaterUpdateEventSessionStop) g_sessions_stopped++;
}
std::atomic<int> g_checks_stopped{0};

void count_checks(const void* value, void*) {
    const auto* s = static_cast<const UpdaterCheckState*>(value);
    if(s->event == UpdaterCheckEventStart) g_checks_started++;
    if(s->event == UpdaterCheckEventStop) g_checks_stopped++;
}

class UpdaterClock : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        sim_board_init((root_ + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        const DateTimeMs dt = datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(kStartMs));
        ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
        orvo_hal_random_init();
        ASSERT_TRUE(peers_.start(root_ + "/peers"));
        network::HostConfig config;
        config.port_offset = 0;
        network::host_configure(config);
        orvo_test::TestThread starter("NetStart", [] {
            network_on_system_start();
            mongoose_dns_startup();
        });
        starter.start();
        ASSERT_TRUE(starter.wait_done());
        orvo_log_set_level(OrvoLogLevelDebug); // the automatic update logs its decisions at Debug
        power_test_record_create();
        power_test_record_set_charge(80);
        version_set_installed_version("1.0.0");
    }
    void TearDown() override {
        storage_test::StorageTest::TearDown();
    }
    // The directory document names `version` (with a bundle that is never fetched here).
    void publish(const std::string& version) {
        run("/usr/bin/python3 " QUILBEX_BUNDLE_TOOL " directory --out " + peers_.dir() + "/www/directory.json --entry " +
            version + " " + peers_.url(peers_.http_port, "/none.tar.gz", false) + " " + std::string(64, '0'));
    }
    void unpublish() {
        std::remove((peers_.dir() + "/www/directory.json").c_str());
    }
    void write_settings(const std::string& values) {
        put("/ext/apps_data/updater/settings.json", R"({"version":2,"values":{"check_url":")" +
                                                        peers_.url(peers_.http_port, "/directory.json", false) + "\"" +
                                                        (values.empty() ? "" : "," + values) + "}}");
    }
    void start(bool debug = false) {
        if(debug) orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
        sim_clock_set_virtual(true);
        // The time service opens the Wi-Fi record (the fake's) before it publishes "time"
        start_service("WifiSrv", 4096, wifi_srv, "wifi");
        start_service("TimeSrv", 2048, time_srv, "time");
        start_service("UpdaterSvc", 4096, updater_srv, "updater");
        for(int i = 0; i < 1000 && !(orvo_record_exists(RECORD_UPDATER) && orvo_record_exists(RECORD_TIME)); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        updater_ = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
        orvo_state_subscribe(updater_get_check_state(updater_), count_checks, nullptr);
        orvo_state_subscribe(updater_get_update_state(updater_), count_sessions, nullptr);
        orvo::test::settle();
    }
    static void start_service(const char* name, uint32_t stack, OrvoThreadCallback entry, const char* appid) {
        OrvoThread* thread = orvo_thread_alloc_service(name, stack, entry, nullptr);
        orvo_thread_set_appid(thread, appid);
        orvo_thread_start(thread);
    }
    // Moves the clock on by `ms`; a check that starts meanwhile is let finish (its download runs on
    // host sockets, so the clock waits for it, then goes on) before the rest of the time passes.
    void pass(uint32_t ms) {
        const uint32_t step = 1000;
        for(uint32_t done = 0; done < ms;) {
            const uint32_t now = std::min(step, ms - done);
            orvo::test::advance(now);
            done += now;
            for(int i = 0; i < 2000 && g_checks_started > g_checks_stopped; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                orvo::test::settle();
            }
        }
    }
    // Minute of the day in local time (the zone of the time settings).
    int local_minute() {
        auto* time = static_cast<Time*>(orvo_record_open(RECORD_TIME));
        const LocalTime now = time_get_local_time(time);
        orvo_record_close(RECORD_TIME);
        return now.dt.hour * 60 + now.dt.minute;
    }
    // The automatic update on, every minute, in the window [start, start + length) of local time.
    void set_window(int start, int length) {
        UpdaterSettings settings;
        updater_get_settings(updater_, &settings);
        settings.autoupdate_enabled = true;
        settings.autoupdate_attempt_delay = kMinute;
        settings.autoupdate_interval_start = start % 1440;
        settings.autoupdate_interval_end = (start + length) % 1440;
        ASSERT_TRUE(updater_set_settings(updater_, &settings));
        orvo::test::settle();
    }
    UpdaterCheckResult result() {
        UpdaterCheckState s;
        orvo_state_get(updater_get_check_state(updater_), &s);
        return s.result;
    }
    size_t logged(const std::string& text) const {
        const std::string all = log_->text();
        size_t n = 0;
        for(size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) n++;
        return n;
    }

    fetch_test::Peers peers_;
    Updater* updater_ = nullptr;
};

TEST_F(UpdaterClock, CheckScheduleAfterStartSuccessAndFailure) {
    publish("1.1.0");
    write_settings(R"("check_startup_interval":120000,"check_interval":3600000)");
    start();
    struct Step {
        const char* what;
        uint32_t pass_ms;
        bool reachable; // the directory document is there during this step
        int checks; // checks started by the end of the step
        UpdaterCheckResult result;
    };
    const Step steps[] = {
        {"before the start-up interval", 119000, true, 0, UpdaterCheckResultNone},
        {"the start-up interval ends", 1000, true, 1, UpdaterCheckResultAvailable},
        {"within the check interval", 3590000, true, 1, UpdaterCheckResultAvailable},
        {"a check interval after the success", 15000, false, 2, UpdaterCheckResultFailure},
        {"a failure waits the same interval", 3590000, false, 2, UpdaterCheckResultFailure},
        {"then tries again", 15000, true, 3, UpdaterCheckResultAvailable},
    };
    for(const Step& s : steps) {
        if(s.reachable) {
            publish("1.1.0");
        } else {
            unpublish();
        }
        pass(s.pass_ms);
        EXPECT_EQ(g_checks_started.load(), s.checks) << s.what;
        EXPECT_EQ(result(), s.result) << s.what;
    }
}

TEST_F(UpdaterClock, AutomaticUpdateDecisionsInTheWindow) {
    publish("1.1.0");
    write_settings(R"("check_startup_interval":60000)");
    start();
    pass(kMinute + 1000);
    ASSERT_EQ(result(), UpdaterCheckResultAvailable);
    // The window opens 58 minutes from now and lasts an hour; an attempt every minute
    set_window(local_minute() + 58, 60);
    struct Step {
        const char* what;
        uint32_t pass_ms; // from the previous step
        int pauses; // pauses held during the step (the kivo timer scene)
        const char* expected; // the decision logged at the step's attempts
    };
    const Step steps[] = {
        {"the hour before the window", 57 * kMinute, 0, "Autoupdate: skipped, outside time window ("},
        {"inside, but paused", 3 * kMinute, 1, "Autoupdate: skipped, on pause"},
        {"still paused: pauses nest", 2 * kMinute, 2, "Autoupdate: skipped, on pause"},
        {"resumed inside the window", 2 * kMinute, 0, "Autoupdate: installation started"},
    };
    int held = 0;
    for(const Step& s : steps) {
        while(held < s.pauses) {
            updater_pause_autoupdates(updater_);
            held++;
        }
        while(held > s.pauses) {
            updater_resume_autoupdates(updater_);
            held--;
        }
        const size_t before = logged(s.expected);
        pass(s.pass_ms);
        EXPECT_GT(logged(s.expected), before) << s.what;
        if(std::string(s.expected).find("started") == std::string::npos) {
            EXPECT_EQ(logged("Autoupdate: installation started"), 0u) << s.what;
        }
    }
}

TEST_F(UpdaterClock, TheAutomaticUpdateLeavesAnOlderBuildToTheOwner) {
    publish("0.9.0");
    write_settings(R"("check_startup_interval":60000)");
    start();
    set_window(local_minute(), 120);
    pass(3 * kMinute);
    EXPECT_EQ(result(), UpdaterCheckResultAvailable) << "the check shows any other version";
    EXPECT_GT(logged("Autoupdate: skipped, 0.9.0 is not newer than the running build"), 0u);
    EXPECT_EQ(logged("Autoupdate: installation started"), 0u);
}

TEST_F(UpdaterClock, NoAutomaticUpdateWithTheDebugFlag) {
    publish("1.1.0");
    write_settings(R"("check_startup_interval":60000)");
    start(true);
    set_window(local_minute(), 120);
    pass(3 * kMinute);
    EXPECT_EQ(result(), UpdaterCheckResultAvailable);
    EXPECT_GT(logged("Autoupdate: skipped, debug is enabled"), 0u);
    EXPECT_EQ(logged("Autoupdate: installation started"), 0u);
}

// An install from the server that fails or is aborted at each of its steps ends the session
// with that step and its status, and never reaches the reset; a new session starts after it.
TEST_F(UpdaterClock, AnInstallEndsAtEveryStepWithItsStatusAndNoReset) {
    const std::string www = peers_.dir() + "/www";
    const std::string good_sha =
        run("/usr/bin/python3 " QUILBEX_BUNDLE_TOOL " bundle --version 1.1.0 --out " + www + "/good --image-size 4096");
    ASSERT_EQ(good_sha.size(), 64u);
    run("/usr/bin/python3 " QUILBEX_BUNDLE_TOOL " bundle --version 1.1.0 --target 23 --out " + www + "/other");
    run("head -c 3000 /dev/zero | tr '\\0' 'g' > " + www + "/garbage.tar.gz");
    write_settings(R"("check_startup_interval":1200000)");
    start();
    struct Row {
        const char* what;
        std::string url;
        std::string sha;
        bool abort; // the owner aborts once the download is under way
        UpdaterUpdateAction action;
        UpdaterStatus status;
    };
    const auto nginx = [&](const char* path) { return peers_.url(peers_.http_port, path, false); };
    const Row rows[] = {
        {"download: not found", nginx("/missing.tar.gz"), "", false, UpdaterUpdateActionDownload,
         UpdaterStatusDownloadFailure},
        {"download: aborted", peers_.url(peers_.odd_port, "/stall", false), "", true, UpdaterUpdateActionDownload,
         UpdaterStatusDownloadAbort},
        {"verify: another digest", nginx("/good/bundle.tar.gz"), std::string(64, 'a'), false,
         UpdaterUpdateActionShaVerification, UpdaterStatusShaMismatch},
        {"unpack: not an archive", nginx("/garbage.tar.gz"), "", false, UpdaterUpdateActionUnpack,
         UpdaterStatusUnpackArchiveUnpackFailure},
        {"prepare: another target", nginx("/other/bundle.tar.gz"), "", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"prepare: co-processor information not ready", nginx("/good/bundle.tar.gz"), good_sha, false,
         UpdaterUpdateActionInstallationPrepare, UpdaterStatusInstallationPrepareSecurityMismatch},
    };
    for(const Row& row : rows) {
        ASSERT_EQ(updater_session_start(updater_), UpdaterStatusOk) << row.what;
        const int stops = g_sessions_stopped;
        updater_install_from_url(updater_, row.url.c_str(), row.sha.c_str());
        UpdaterUpdateState state{};
        bool aborted = false;
        int in_download = 0;
        for(int i = 0; i < 3000; i++) {
            orvo_state_get(updater_get_update_state(updater_), &state);
            if(g_sessions_stopped > stops) break;
            // Half a second (host time) into the download, while the server holds back the body
            if(row.abort && !aborted && state.action == UpdaterUpdateActionDownload && ++in_download == 100) {
                updater_abort_download(updater_);
                aborted = true;
            }
            // The stalled server stays silent for 8 s of host time: until the abort its row moves
            // the clock slowly, so the download's inactivity limit (5 s) is not what ends it
            sim_clock_advance(row.abort && !aborted ? 1 : 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(state.event, UpdaterUpdateEventSessionStop) << row.what;
        EXPECT_EQ(state.action, row.action) << row.what;
        EXPECT_EQ(state.status, row.status) << row.what << ": " << updater_get_status_string(state.status);
        EXPECT_EQ(aborted, row.abort) << row.what;
        EXPECT_EQ(power_test_record_reboot_count(nullptr), 0u) << row.what;
        orvo::test::settle();
    }
    EXPECT_FALSE(exists("/ext/.sys_update.txt"));
}

} // namespace
