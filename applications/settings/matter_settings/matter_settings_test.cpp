// Smart home settings with the real desktop and loader on the virtual clock, over the Matter and
// Wi-Fi test doubles: the first scenes from the fabric record and the acknowledgement (an outcome
// shown once), pairing without Wi-Fi, the codes and the commissioning's progress replacing what is
// shown, a failed window, and "Forget all pairings" asking first with "Cancel" preselected.
#include "matter_settings.h"

#include <matter_fake.h>
#include <settings_scene_test_support.h>
#include <wifi_fake.h>

#include <orvo_hal_rtc.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;
using settings_scene_test::keys;
using settings_scene_test::lights;
using settings_scene_test::take_runs;

extern "C" {
// Opens the application by its id, feeds it key presses and Matter reports, and judges it mostly
// by the log lines it writes, along with the lights, the applications it starts and the number of
// resets. The service threads are started once for the whole process, and the fixture restores
// their state before each of its tests. Helpers that change a service do it on a thread of their
// own and return only when everything has settled, so checks can follow at once. The captured log
// keeps growing during a test, so many checks look only past a position marked earlier.
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {matter_settings_entry, "Matter settings", "matter_settings", 4096, TandrelInternalApplicationFlagDefault},
    {settings_scene_test::wifi_settings_row, "Wifi settings", "wifi_settings", 4096,
     TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 2;
}

namespace {

Matter* g_matter = nullptr;
Wifi* g_wifi = nullptr;

// Runs body on a named thread and settles until it is done, so a lambda may capture the caller's
// locals by reference. The last settle lets the application work off what body set in motion.
template <typename F>
void on_thread(const char* name, F body) {
    orvo::test::Call call(body, name);
    while(!call.done()) settle();
    settle();
}

// Changes the stored record that the application asks for at its start and in the main menu; it
// does not publish a commissioning event.
void report_fabrics(uint32_t count, MatterCommissioningStatus status, uint64_t at) {
    const MatterCommissionedFabrics fabrics{count, status, at};
    on_thread("MatterSrv", [&] { matter_fake_report_fabrics(g_matter, &fabrics); });
}

// Publishes a status as the service would and leaves the fabric record alone, so a test that needs
// both has to report both.
void report_commissioning(MatterCommissioningStatus status) {
    MatterEvent event{};
    event.type = MatterEventTypeCommissioning;
    event.commissioning.status = status;
    on_thread("MatterSrv", [&] { orvo_pubsub_publish(matter_get_pubsub(g_matter), &event); });
}

// Reads the same clock as matter_settings_acknowledge_status, so times reported with it can be
// compared with the acknowledgement.
uint64_t now_ms() {
    return uint64_t(orvo_hal_rtc_get_timestamp_ms());
}

// Opens the two services' records once; they stay open for every test, and the fixture relies on
// both pointers being set.
class MatterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        settings_scene_test::start();
        orvo_thread_start(orvo_thread_alloc_service("MatterSrv", 4096, matter_srv, nullptr));
        orvo_thread_start(orvo_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr));
        g_matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
        g_wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
        settle();
    }
};
// Registered while the program's static objects are initialised, before the tests run. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MatterEnvironment);

class MatterSettingsTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    // Starts each test with Wi-Fi connected, no fabric, no codes to hand out and no outcome to
    // show; a test changes only what it needs different.
    void SetUp() override {
        settings_scene_test::reset();
        set_wifi(WifiStateConnected);
        report_fabrics(0, MatterCommissioningStatusNeverStarted, 0);
        // Without commissioning information the request to open the window fails, so a test that
        // wants to see codes has to call give_codes first.
        on_thread("MatterCtl", [] { matter_fake_set_commissioning(g_matter, nullptr); });
        // The result is dropped on purpose: taking the count keeps resets from an earlier test out
        // of this one.
        matter_fake_take_factory_resets(g_matter);
    }
    void TearDown() override {
        settings_scene_test::reset();
    }
    static void set_wifi(WifiState state) {
        on_thread("WifiCtl", [state] { wifi_fake_set_state(g_wifi, state); });
    }
    static void give_codes() {
        MatterCommissioningInfo info{};
        strcpy(info.qr_code, "MT:Y.K9042C00KA0648G00");
        strcpy(info.manual_code, "34970112332");
        info.window_duration_s = 900;
        on_thread("MatterCtl", [&] { matter_fake_set_commissioning(g_matter, &info); });
    }
    bool logged(const std::string& text, size_t from = 0) {
        return log_.text().find(text, from) != std::string::npos;
    }
    // The length of the log now, to be passed as the start of a later search so that older lines
    // do not match.
    size_t mark() {
        return log_.text().size();
    }
    // The texts of the scenes shown since `from`, in order.
    std::vector<std::string> shown(size_t from) {
        std::vector<std::string> out;
        const std::string text = log_.text();
        for(size_t at = text.find("Shown: ", from); at != std::string::npos; at = text.find("Shown: ", at + 1)) {
            const size_t end = text.find_first_of("\r\n", at);
            // Skips the 7 characters of "Shown: " and stops at the line end, so "Shown: Connected"
            // yields "Connected".
            out.push_back(text.substr(at + 7, end - at - 7));
        }
        return out;
    }
};

// The cases depend on their order: each "seen" case reuses the outcome that the case before it
// reported and showed.
TEST_F(MatterSettingsTest, TheFirstScenesFollowTheLastStatusAndAnOutcomeIsShownOnce) {
    struct Case {
        const char* what;
        MatterCommissioningStatus status;
        bool arrives; // a new status arrives before the start; else the last case's stays (and was seen)
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"never started", MatterCommissioningStatusNeverStarted, true, {}},
        {"started", MatterCommissioningStatusStarted, true, {"Connecting..."}},
        {"complete, not seen yet", MatterCommissioningStatusComplete, true, {"Connected"}},
        {"complete, seen", MatterCommissioningStatusComplete, false, {}},
        {"failed, not seen yet", MatterCommissioningStatusFailed, true, {"Cannot connect"}},
        {"failed, seen", MatterCommissioningStatusFailed, false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_scene_test::reset();
        advance(1000);
        // The pauses around the report keep the times apart. Reported at 1000 and opened at 2000,
        // an outcome is acknowledged with at least 1500 when its scene is left, which is later
        // than 1000 despite the 500 ms margin.
        if(c.arrives) report_fabrics(1, c.status, now_ms());
        advance(1000);
        const size_t at = mark();
        settings_scene_test::open_app("matter_settings");
        EXPECT_TRUE(logged("Main menu: 1 fabrics", at)) << log_.text().substr(at);
        EXPECT_EQ(shown(at), c.shown);
    }
}

TEST_F(MatterSettingsTest, PairDeviceWithoutWifiOpensTheWifiSettings) {
    set_wifi(WifiStateDisconnected);
    // Codes are available here, so it is the missing Wi-Fi alone that keeps them from being shown.
    give_codes();
    settings_scene_test::open_app("matter_settings");
    ASSERT_TRUE(logged("Main menu: 0 fabrics"));
    keys({InputKeyOk});
    EXPECT_EQ(take_runs(), std::vector<std::string>{"wifi_settings null"});
    EXPECT_FALSE(logged("Pairing codes shown"));
}

TEST_F(MatterSettingsTest, TheCodesShowAndTheProgressReplacesWhatIsShown) {
    give_codes();
    settings_scene_test::open_app("matter_settings");
    // The lit pixels of the menu serve as the baseline, so the check below measures what the code
    // card adds.
    const int menu_back = settings_scene_test::lit(GuiDisplayIdBack);
    keys({InputKeyOk});
    ASSERT_TRUE(logged("Pairing codes shown: manual 34970112332, window 900 s")) << log_.text();
    // The white card covers the back display.
    EXPECT_GT(settings_scene_test::lit(GuiDisplayIdBack), menu_back + 3000);
    EXPECT_EQ(lights(), "Blink ffffff");
    EXPECT_EQ(settings_scene_test::lights_override(), 100);

    const size_t at = mark();
    report_commissioning(MatterCommissioningStatusStarted);
    EXPECT_EQ(shown(at), std::vector<std::string>{"Connecting..."});
    // The progress scene replaced pairing, whose exit handler has to turn the lights off and lift
    // the brightness override; -1 stands for no override.
    EXPECT_EQ(lights(), "Off");
    EXPECT_EQ(settings_scene_test::lights_override(), -1);
    // Back is held while the controller works.
    keys({InputKeyBack});
    EXPECT_TRUE(take_runs().empty());
    // The same mark is used again, so the list shows that exactly one scene followed the progress
    // and that Back in between added none.
    report_commissioning(MatterCommissioningStatusComplete);
    EXPECT_EQ(shown(at), (std::vector<std::string>{"Connecting...", "Connected"}));
    // Back: the main menu (below), then the settings menu.
    report_fabrics(1, MatterCommissioningStatusComplete, now_ms());
    keys({InputKeyBack});
    EXPECT_TRUE(logged("Main menu: 1 fabrics", at));
    keys({InputKeyBack});
    EXPECT_EQ(take_runs(), std::vector<std::string>{"settings_menu matter_settings"});
}

TEST_F(MatterSettingsTest, AWindowThatCannotOpenShowsTheBrokenIntegration) {
    settings_scene_test::open_app("matter_settings");
    keys({InputKeyOk}); // the double answers Unprovisioned
    EXPECT_TRUE(logged("Commissioning window not opened: 5"));
    EXPECT_TRUE(logged("Shown: Contact support"));
    // No preset was run at all, not even the one for off, because the window is requested before
    // the lights are touched and the exit handler skips a scene that was never built.
    EXPECT_EQ(lights(), "none");
    keys({InputKeyBack});
    EXPECT_TRUE(logged("Main menu: 0 fabrics"));
}

// Walks through both ways of declining before confirming, in one run of the application.
TEST_F(MatterSettingsTest, ForgetAllPairingsAsksFirstWithCancelPreselected) {
    // Two fabrics make the menu offer its second item; the status "never started" keeps an outcome
    // scene from covering the menu.
    report_fabrics(2, MatterCommissioningStatusNeverStarted, 0);
    settings_scene_test::open_app("matter_settings");
    ASSERT_TRUE(logged("Main menu: 2 fabrics"));
    struct Step {
        std::initializer_list<InputKey> keys;
        const char* logged; // after this step
        size_t resets;
    };
    const Step steps[] = {
        {{InputKeyUp, InputKeyOk}, "Asking: Forget pairings?", 0},
        {{InputKeyOk}, "Main menu: 2 fabrics", 0}, // "Cancel"
        {{InputKeyUp, InputKeyOk}, "Asking: Forget pairings?", 0},
        {{InputKeyBack}, "Main menu: 2 fabrics", 0}, // Back is Cancel too
        {{InputKeyUp, InputKeyOk, InputKeyDown, InputKeyOk}, "Every pairing forgotten: the device reboots", 1},
    };
    for(const Step& step : steps) {
        const size_t at = mark();
        keys(step.keys);
        EXPECT_TRUE(logged(step.logged, at)) << step.logged << "\n" << log_.text().substr(at);
        // Counted after every step, so a reset caused by merely opening or leaving the dialog
        // would show at the step that caused it.
        EXPECT_EQ(matter_fake_take_factory_resets(g_matter), step.resets) << step.logged;
    }
}

// Reads the clock before and after the call and expects the stored time plus 500 to lie between
// the two, so the test holds even if the clock moves on meanwhile.
TEST(MatterStatusAck, AcknowledgingTakesTheRtcTimeMinusHalfASecond) {
    MatterStatusAck ack{};
    const uint64_t before = uint64_t(orvo_hal_rtc_get_timestamp_ms());
    matter_settings_acknowledge_status(&ack);
    EXPECT_GE(ack.user_knowledge_timestamp + 500, before);
    EXPECT_LE(ack.user_knowledge_timestamp + 500, uint64_t(orvo_hal_rtc_get_timestamp_ms()));
}

} // namespace
