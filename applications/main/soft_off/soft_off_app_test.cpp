// "Software Power Off" through the real loader, against the GUI service and the low-power control
// (with recording outputs), on the virtual clock: its loader priority, the animation played once,
// the hold given up after it and taken back on leaving, and nothing of that when it is left early.
#include "soft_off_app.h"

#include <loader.h>
#include <loader_internal.h>
#include <low_power_internal.h>

#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

// Records what the low-power control does to its outputs, in order, so the cases can compare whole
// sequences of sleep and wake calls. The environment starts the GUI, low-power and loader services
// once for the process; each case then starts the application through the loader and must end with
// leave(), so that the next one finds nothing running. Time moves by advance(), which places each
// check at a chosen moment of the animation.
orvo::test::CallLog g_calls;

void front(void*, bool sleep) {
    g_calls.add(std::string("front ") + (sleep ? "sleep" : "wake"));
}
void back(void*, bool sleep) {
    g_calls.add(std::string("back ") + (sleep ? "sleep" : "wake"));
}
void light(void*, bool sleep) {
    g_calls.add(std::string("light ") + (sleep ? "sleep" : "wake"));
}
// Each output only logs its call, so no display or sensor is needed.
const LowPowerOutputs kOutputs = {front, back, light, nullptr};

// Fills the table rows that no case starts; it would run an event loop until that loop is stopped.
int32_t idle_app(void*) {
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

} // namespace

extern "C" {
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {idle_app, "Time settings", "time_settings", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 1;
// The name is the key that SetUp passes to loader_start, so the two strings must stay equal.
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {soft_off_app, "Software Power Off", "soft_off", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {idle_app, "Idle", "idle", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_APPS[] = {
    {idle_app, "Kivo", "kivo", 4096, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_APPS_COUNT = 1;
const char* TANDREL_AUTORUN_APP_NAME = "";
}

namespace {

Gui* g_gui = nullptr;
Loader* g_loader = nullptr;
LowPower* g_low_power = nullptr;

int32_t low_power_thread(void*) {
    // Set before the record is created, so whoever obtains the record finds the pointer filled in.
    g_low_power = low_power_alloc_with_outputs(&kOutputs);
    orvo_record_create(RECORD_LOW_POWER, g_low_power);
    low_power_run(g_low_power);
    return 0;
}

class SoftOffEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_gui = gui_service_test::start_gui(0);
        sim_clock_set_virtual(true);
        settle();
        orvo_thread_start(orvo_thread_alloc_service("LowPowerSrv", 1024, low_power_thread, nullptr));
        orvo_thread_start(orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr));
        g_loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        orvo_record_open(RECORD_LOW_POWER);
        settle();
    }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SoftOffEnvironment);

class SoftOffAppTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    void SetUp() override {
        g_calls.clear();
        ASSERT_EQ(loader_start(g_loader, "Software Power Off", nullptr, nullptr), LoaderStatusOk);
        settle();
    }
    void leave() {
        ASSERT_EQ(loader_stop(g_loader), LoaderStatusOk);
        // The thread ends some time after the stop request, so it gets up to 20 steps of 10 ms,
        // 200 ms of virtual time, before the assertion fails.
        for(int i = 0; i < 20 && running(); i++) advance(10);
        ASSERT_FALSE(running());
    }
    bool running() {
        OrvoString* name = orvo_string_alloc();
        // The loader's answer tells whether an application is loaded; the name itself is dropped.
        const bool result = loader_get_application_name(g_loader, name);
        orvo_string_free(name);
        return result;
    }
    int lit_front() {
        gui_lock(g_gui);
        const uint8_t* frame = gui_display_get_frame_buffer(g_gui, GuiDisplayIdFront);
        int n = 0;
        // Counts non-zero bytes, not pixels: 72 x 16 pixels of 3 bytes make 3456, and one pixel
        // can add up to 3.
        for(int i = 0; i < 72 * 16 * 3; i++) n += frame[i] != 0;
        gui_unlock(g_gui);
        return n;
    }
};

TEST_F(SoftOffAppTest, PlaysOnceThenLetsTheDisplaysSleepAndLeavingWakesThem) {
    // Any application may replace it.
    EXPECT_EQ(loader_get_priority(g_loader), 0u);
    advance(50);
    // The threshold is 216 bytes, as much as one fully lit row of 72 pixels.
    EXPECT_GT(lit_front(), 72 * 3) << "the animation starts from a lit picture";
    // The checks fall at 50, 450 and 1050 ms after the start, so the animation must finish between
    // the last two.
    advance(400);
    EXPECT_TRUE(g_calls.entries().empty()) << "still playing";
    advance(600);
    EXPECT_EQ(g_calls.entries(), (std::vector<std::string>{"front sleep", "back sleep", "light sleep"}));
    EXPECT_EQ(g_low_power->lock_count, 0u);
    EXPECT_EQ(lit_front(), 0) << "the animation ends on a dark picture";
    EXPECT_NE(log_.text().find("Turned off: the displays may sleep"), std::string::npos) << log_.text();
    // It plays once: the hold is given up once however long it stays.
    advance(5000);
    EXPECT_EQ(g_calls.entries().size(), 3u);

    // Emptied so that the next comparison sees only the calls made by leaving.
    g_calls.clear();
    leave();
    EXPECT_EQ(g_calls.entries(), (std::vector<std::string>{"front wake", "back wake", "light wake"}));
    // Back at the count of 1 that stands while the hold is not given up; a second lock on the way
    // out would show as 2.
    EXPECT_EQ(g_low_power->lock_count, 1u);
}

TEST_F(SoftOffAppTest, LeavingBeforeTheAnimationEndsKeepsTheHoldAsItWas) {
    // Still before the 450 ms at which the other case finds the animation playing, so the finished
    // flag has not been raised.
    advance(300);
    leave();
    // Waits past the time the animation would have ended, to show that no late callback gives up
    // the hold after the application has gone.
    advance(1000);
    EXPECT_TRUE(g_calls.entries().empty());
    EXPECT_EQ(g_low_power->lock_count, 1u);
    EXPECT_EQ(lit_front(), 0);
}

} // namespace
