#include "svc_startup.h"

#include <core/log_test_support.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Entry functions named by the test manifests (testdata/a and testdata/b).
namespace {

std::mutex g_events_mutex;
std::vector<std::string> g_events;

void event(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back(text);
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    return g_events;
}

[[noreturn]] void block_forever() {
    while(true) orvo_thread_flags_wait(1, OrvoFlagWaitAny, OrvoWaitForever);
}

int g_third_object = 3;

} // namespace

extern "C" {

int32_t test_first_srv(void*) {
    event(std::string("first:") + orvo_thread_get_appid(orvo_thread_get_current_id()));
    // Needs a service that starts later: blocks here, the launch goes on.
    void* third = orvo_record_open("third");
    event(third == &g_third_object ? "first:has third" : "first:wrong third");
    block_forever();
}

int32_t test_second_srv(void*) {
    event(std::string("second:") + orvo_thread_get_appid(orvo_thread_get_current_id()));
    block_forever();
}

int32_t test_third_srv(void*) {
    event(std::string("third:") + orvo_thread_get_appid(orvo_thread_get_current_id()));
    orvo_record_create("third", &g_third_object);
    block_forever();
}

int32_t test_settings_entry(void*) {
    return 0;
}

int32_t test_app_entry(void*) {
    return 0;
}

void test_cmd_first(PipeSide*, OrvoString*, void*) {}
void test_cmd_second(PipeSide*, OrvoString*, void*) {}

void test_hook_one(void) {
    event(std::string("hook one:") + orvo_thread_get_name(orvo_thread_get_current_id()));
}

// Waits for a record nobody creates during the launch: the launch must not wait for it.
void test_hook_two(void) {
    event("hook two:waiting");
    orvo_record_open("never_during_launch");
    orvo_record_close("never_during_launch");
    event("hook two:done");
}

} // extern "C"

namespace {

class SvcStartup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

TEST(AppTables, RowsFollowTheManifestOrder) {
    ASSERT_EQ(TANDREL_SERVICES_COUNT, 3u);
    const char* names[] = {"FirstSrv", "SecondSrv", "ThirdSrv"};
    const char* appids[] = {"first", "second", "third"};
    const size_t stacks[] = {1024, 2048, 8192};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_STREQ(TANDREL_SERVICES[i].name, names[i]);
        EXPECT_STREQ(TANDREL_SERVICES[i].appid, appids[i]);
        EXPECT_EQ(TANDREL_SERVICES[i].stack_size, stacks[i]);
        EXPECT_EQ(TANDREL_SERVICES[i].flags, TandrelInternalApplicationFlagDefault);
    }
    EXPECT_EQ(TANDREL_SERVICES[0].app, test_first_srv);

    ASSERT_EQ(TANDREL_ON_SYSTEM_START_COUNT, 2u);
    EXPECT_EQ(TANDREL_ON_SYSTEM_START[0].callback, test_hook_one);
    EXPECT_EQ(TANDREL_ON_SYSTEM_START[0].stack_size, 512u);
    EXPECT_EQ(TANDREL_ON_SYSTEM_START[1].callback, test_hook_two);

    ASSERT_EQ(TANDREL_APPS_COUNT, 1u);
    EXPECT_STREQ(TANDREL_APPS[0].name, "Sleepless");
    EXPECT_EQ(TANDREL_APPS[0].flags, TandrelInternalApplicationFlagInsomniaSafe);
    ASSERT_EQ(TANDREL_SETTINGS_APPS_COUNT, 1u);
    EXPECT_STREQ(TANDREL_SETTINGS_APPS[0].appid, "test_settings");
    EXPECT_EQ(TANDREL_SYSTEM_APPS_COUNT, 0u);
    EXPECT_EQ(TANDREL_DEBUG_APPS_COUNT, 0u);
    EXPECT_STREQ(TANDREL_AUTORUN_APP_NAME, "");

    ASSERT_EQ(TANDREL_CLI_COMMANDS_COUNT, 2u);
    EXPECT_STREQ(TANDREL_CLI_COMMANDS[0].name, "first_cmd");
    EXPECT_EQ(TANDREL_CLI_COMMANDS[0].callback, test_cmd_first);
    EXPECT_EQ(TANDREL_CLI_COMMANDS[0].stack_size, 2048u);
    EXPECT_EQ(TANDREL_CLI_COMMANDS[0].flags, 0u);
    EXPECT_STREQ(TANDREL_CLI_COMMANDS[1].name, "second_cmd");
    EXPECT_EQ(TANDREL_CLI_COMMANDS[1].flags, 8u | 16u);
}

TEST_F(SvcStartup, EachThreadRunsUntilItFirstBlocksBeforeTheNextStarts) {
    orvo_test::LogCapture capture;
    // The launcher runs at the start-up thread's priority, below every service, as on the device.
    orvo_test::run_in_thread(
        "Init", [] { tandrel_init_services(); }, OrvoThreadPriorityInit);
    // Every step happened in launch order, in its own thread with the row's application id; the
    // first service, woken by the third one's record, runs before the launch goes on.
    const std::vector<std::string> expected = {
        "first:first", "second:second", "third:third", "first:has third", "hook one:Hook thread", "hook two:waiting",
    };
    EXPECT_EQ(events(), expected);

    const std::string log = capture.text();
    const size_t services = log.find("[I][SvcStartup] \033[0mStarting 3 services\r\n");
    const size_t hooks = log.find("[I][SvcStartup] \033[0mRunning 2 startup hooks\r\n");
    ASSERT_NE(services, std::string::npos) << log;
    ASSERT_NE(hooks, std::string::npos) << log;
    EXPECT_LT(services, hooks);
    // "Starting service %s" is a Debug line: not shown at the default level.
    EXPECT_EQ(log.find("Starting service"), std::string::npos);

    // The blocked hook goes on when its record appears, and its thread is freed afterwards.
    static int object = 1;
    orvo_test::run_in_thread("Late", [] { orvo_record_create("never_during_launch", &object); });
    for(int i = 0; i < 5000 && events().back() != "hook two:done"; i++) orvo_test::settle();
    EXPECT_EQ(events().back(), "hook two:done");
}

TEST_F(SvcStartup, FinishedHookThreadsAreFreed) {
    static std::atomic<int> runs{0};
    static const TandrelInternalOnStartHook rows[] = {
        {[] { runs++; }, 1024},
        {[] { runs++; }, 2048},
    };
    // Warm up once so lazily made kernel structures do not count.
    orvo_test::run_in_thread("Init", [] { svc_startup_run_hooks(rows, 1); });
    auto wait_runs = [](int n) {
        for(int i = 0; i < 5000 && runs.load() < n; i++) orvo_test::settle();
    };
    wait_runs(1);
    orvo_test::settle();
    const size_t free_before = memmgr_get_free_heap();
    orvo_test::run_in_thread("Init", [] { svc_startup_run_hooks(rows, 2); });
    wait_runs(3);
    // The reaper frees the hook threads in its own time; wait until the heap is back.
    size_t free_after = 0;
    for(int i = 0; i < 5000; i++) {
        orvo_test::settle();
        free_after = memmgr_get_free_heap();
        if(free_after >= free_before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(runs.load(), 3);
    EXPECT_GE(free_after, free_before);
}

using SvcStartupDeathTest = SvcStartup;

TEST_F(SvcStartupDeathTest, InvalidRowsStopTheSystem) {
    static const TandrelInternalOnStartHook misaligned[] = {{[] {}, 1026}};
    EXPECT_DEATH(orvo_test::run_in_thread("Init", [] { svc_startup_run_hooks(misaligned, 1); }), "orvo_check failed");
    static const TandrelInternalApplication no_entry[] = {{nullptr, "Broken", "broken", 1024, 0}};
    EXPECT_DEATH(orvo_test::run_in_thread("Init", [] { svc_startup_run_services(no_entry, 1); }), "CRASH");
}

} // namespace
