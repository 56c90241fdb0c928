// Account settings with the real desktop and loader on the virtual clock, over a stand-in account
// model that the test drives as the cloud link would (its events from a thread of their own): the
// first scene by link and Wi-Fi state, the link flow (PIN, its countdown, the 3-second time-out,
// a late PIN ignored on the error screen, LinkDone), the linked info and unlinking, and the short
// e-mail form.
#include "account_model.h"
#include "account_settings.h"

#include <settings_scene_test_support.h>
#include <wifi_fake.h>

#include <orvo_hal_rtc.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;
using settings_scene_test::keys;
using settings_scene_test::lights;
using settings_scene_test::take_runs;

// ---- The stand-in account model ----

struct AccountModel {
    int unused;
};

namespace {

struct ModelStandIn {
    std::mutex lock;
    AccountModelState state = AccountModelStateNotConnected;
    std::string email;
    AccountModelEventCallback callback = nullptr;
    void* context = nullptr;
    int pin_requests = 0;
    int unlinks = 0;
    OrvoTimer* timer = nullptr;
};
ModelStandIn g_model;
AccountModel g_model_object;

void on_pin_timeout(void*) {
    AccountModelEventCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> guard(g_model.lock);
        callback = g_model.callback;
        context = g_model.context;
    }
    if(callback) callback(AccountModelEventPinTimeout, nullptr, 0, context);
}

// An event as the cloud link's thread reports it.
void report(AccountModelEvent event, const char* pin = nullptr, int64_t expires = 0) {
    orvo::test::Call call(
        [&] {
            if(event == AccountModelEventPinGot) orvo_timer_stop(g_model.timer);
            AccountModelEventCallback callback;
            void* context;
            {
                std::lock_guard<std::mutex> guard(g_model.lock);
                callback = g_model.callback;
                context = g_model.context;
            }
            if(callback) callback(event, pin, expires, context);
        },
        "MqttSrv");
    while(!call.done()) settle();
    settle();
}

void set_state(AccountModelState state, const char* email = "") {
    std::lock_guard<std::mutex> guard(g_model.lock);
    g_model.state = state;
    g_model.email = email;
}

} // namespace

extern "C" {

AccountModel* account_model_alloc(void) {
    if(!g_model.timer) g_model.timer = orvo_timer_alloc(on_pin_timeout, OrvoTimerTypeOnce, nullptr);
    return &g_model_object;
}
void account_model_free(AccountModel*) {
    account_model_set_event_callback(nullptr, nullptr, nullptr);
    orvo_timer_stop(g_model.timer);
}
void account_model_set_event_callback(AccountModel*, AccountModelEventCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(g_model.lock);
    g_model.callback = callback;
    g_model.context = context;
}
AccountModelState account_model_get_state(AccountModel*) {
    std::lock_guard<std::mutex> guard(g_model.lock);
    return g_model.state;
}
bool account_model_is_linked(AccountModel* model) {
    return account_model_get_state(model) == AccountModelStateConnectedLinked;
}
void account_model_get_email(AccountModel*, OrvoString* email) {
    std::lock_guard<std::mutex> guard(g_model.lock);
    orvo_string_set_str(email, g_model.email.c_str());
}
bool account_model_unlink(AccountModel*) {
    std::lock_guard<std::mutex> guard(g_model.lock);
    g_model.unlinks++;
    g_model.state = AccountModelStateConnectedNotLinked;
    return true;
}
void account_model_request_link_pin(AccountModel*) {
    orvo_timer_start(g_model.timer, ACCOUNT_MODEL_PIN_TIMEOUT_MS);
    std::lock_guard<std::mutex> guard(g_model.lock);
    g_model.pin_requests++;
}

const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {account_settings_entry, "Account settings", "account_settings", 8192, TandrelInternalApplicationFlagDefault},
    {settings_scene_test::wifi_settings_row, "Wifi settings", "wifi_settings", 4096,
     TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 2;

} // extern "C"

namespace {

Wifi* g_wifi = nullptr;

class AccountEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        settings_scene_test::start();
        orvo_thread_start(orvo_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr));
        g_wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
        settle();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AccountEnvironment);

class AccountSettingsTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    void SetUp() override {
        settings_scene_test::reset();
        set_state(AccountModelStateNotConnected);
        set_wifi(WifiStateConnected);
        std::lock_guard<std::mutex> guard(g_model.lock);
        g_model.pin_requests = 0;
        g_model.unlinks = 0;
    }
    void TearDown() override {
        settings_scene_test::reset();
    }
    static void set_wifi(WifiState state) {
        orvo::test::Call call([state] { wifi_fake_set_state(g_wifi, state); }, "WifiCtl");
        while(!call.done()) settle();
        settle();
    }
    void open() {
        settings_scene_test::open_app("account_settings");
    }
    // Whether the log has `text` after the position `from`.
    bool logged(const std::string& text, size_t from = 0) {
        return log_.text().find(text, from) != std::string::npos;
    }
    size_t mark() {
        return log_.text().size();
    }
    static int pin_requests() {
        std::lock_guard<std::mutex> guard(g_model.lock);
        return g_model.pin_requests;
    }
};

TEST_F(AccountSettingsTest, TheFirstSceneFollowsTheLinkAndWifi) {
    struct Case {
        const char* what;
        AccountModelState state;
        WifiState wifi;
        const char* shown; // a log line of the first scene, or "" when none is entered
        std::vector<std::string> runs; // what the desktop was asked to start
    };
    const Case cases[] = {
        {"linked, Wi-Fi down", AccountModelStateConnectedLinked, WifiStateDisconnected, "Linked to a...@example.org", {}},
        {"not linked, Wi-Fi down", AccountModelStateConnectedNotLinked, WifiStateDisconnected, "", {"wifi_settings null"}},
        {"connected, not linked", AccountModelStateConnectedNotLinked, WifiStateConnected, "Menu: Get pairing code", {}},
        {"not connected", AccountModelStateNotConnected, WifiStateConnected, "Shown: Connecting...", {}},
        {"Wi-Fi connecting", AccountModelStateNotConnected, WifiStateConnecting, "Shown: Connecting...", {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_scene_test::reset();
        set_state(c.state, "ada@example.org");
        set_wifi(c.wifi);
        const size_t at = mark();
        open();
        EXPECT_EQ(take_runs(), c.runs);
        if(*c.shown) {
            EXPECT_TRUE(logged(c.shown, at)) << log_.text().substr(at);
            EXPECT_GT(settings_scene_test::lit(GuiDisplayIdFront), 0);
        }
    }
}

TEST_F(AccountSettingsTest, TheLinkFlowFromPinToLinked) {
    set_state(AccountModelStateConnectedNotLinked);
    open();
    ASSERT_TRUE(logged("Menu: Get pairing code"));
    // "Get pairing code": the spinner, a PIN requested at once, the lights blinking white.
    keys({InputKeyOk});
    EXPECT_TRUE(logged("Waiting for a link PIN"));
    EXPECT_EQ(pin_requests(), 1);
    EXPECT_EQ(lights(), "Blink ffffff");
    EXPECT_EQ(settings_scene_test::lights_override(), 100);

    // The PIN (its first four characters) and the time it stays valid.
    const int64_t now = orvo_hal_rtc_get_timestamp();
    report(AccountModelEventPinGot, "48213", now + 90);
    EXPECT_TRUE(logged("Link PIN shown: 4821, valid until " + std::to_string(now + 90))) << log_.text();
    // It is not withdrawn by the request's time-out, which the PIN stopped.
    advance(ACCOUNT_MODEL_PIN_TIMEOUT_MS + 100);
    EXPECT_FALSE(logged("No link PIN"));

    // OK asks for a new one; so does the end of the countdown.
    keys({InputKeyOk});
    EXPECT_EQ(pin_requests(), 2);
    report(AccountModelEventPinGot, "7777", orvo_hal_rtc_get_timestamp() + 2);
    size_t at = mark();
    advance(2500);
    EXPECT_EQ(pin_requests(), 3) << log_.text().substr(at);
    report(AccountModelEventPinGot, "1234", orvo_hal_rtc_get_timestamp() + 600);

    // The owner entered it: connecting, then linked once the link reconnects.
    at = mark();
    report(AccountModelEventLinkDone);
    EXPECT_TRUE(logged("Shown: Connecting...", at));
    EXPECT_EQ(lights(), "Off");
    EXPECT_EQ(settings_scene_test::lights_override(), -1);
    set_state(AccountModelStateConnectedLinked, "grace.hopper@navy.example");
    report(AccountModelEventStateChange);
    EXPECT_TRUE(logged("Linked to g...@navy.example", at)) << log_.text().substr(at);
    EXPECT_TRUE(take_runs().empty());
}

TEST_F(AccountSettingsTest, NoPinWithinThreeSecondsShowsTheErrorAndALatePinIsIgnored) {
    set_state(AccountModelStateConnectedNotLinked);
    open();
    keys({InputKeyOk});
    ASSERT_TRUE(logged("Waiting for a link PIN"));
    // The key's own time has run already (under a second).
    advance(ACCOUNT_MODEL_PIN_TIMEOUT_MS - 1000);
    EXPECT_FALSE(logged("Cannot connect"));
    advance(1000);
    EXPECT_TRUE(logged("Shown: Cannot connect")) << log_.text();
    EXPECT_EQ(lights(), "Off");
    const size_t at = mark();
    report(AccountModelEventPinGot, "9999", orvo_hal_rtc_get_timestamp() + 60);
    EXPECT_FALSE(logged("Link PIN shown", at));
    // OK there: the Wi-Fi settings.
    keys({InputKeyOk});
    EXPECT_EQ(take_runs(), std::vector<std::string>{"wifi_settings null"});
}

TEST_F(AccountSettingsTest, WifiLostDuringLinkingOpensTheWifiSettings) {
    set_state(AccountModelStateConnectedNotLinked);
    open();
    keys({InputKeyOk});
    ASSERT_TRUE(logged("Waiting for a link PIN"));
    set_wifi(WifiStateDisconnected);
    advance(100);
    EXPECT_EQ(take_runs(), std::vector<std::string>{"wifi_settings null"});
}

TEST_F(AccountSettingsTest, UnlinkingAsksWithCancelPreselectedThenReturnsToTheMenu) {
    set_state(AccountModelStateConnectedLinked, "ada@example.org");
    open();
    ASSERT_TRUE(logged("Linked to a...@example.org"));
    keys({InputKeyOk}); // the linked menu
    ASSERT_TRUE(logged("Menu: Unlink account"));
    keys({InputKeyOk}); // the question
    ASSERT_TRUE(logged("Asking: Unlink"));
    const size_t at = mark();
    keys({InputKeyOk}); // "Cancel" has the focus: back to the linked menu
    EXPECT_TRUE(logged("Menu: Unlink account", at)) << log_.text().substr(at);
    EXPECT_EQ(g_model.unlinks, 0);
    keys({InputKeyOk, InputKeyDown, InputKeyOk}); // the question, "Unlink"
    EXPECT_EQ(g_model.unlinks, 1);
    EXPECT_TRUE(logged("Unlinked"));
    EXPECT_EQ(take_runs(), std::vector<std::string>{"settings_menu account_settings"});
}

TEST(AccountShortEmail, FirstCharacterDotsAndTheDomain) {
    struct Case {
        const char* email;
        const char* shown;
    };
    const Case cases[] = {
        {"ada@example.org", "a...@example.org"}, {"x@y", "x...@y"},     {"no-at-sign", ""}, {"", ""},
        {"@example.org", "@...@example.org"},    {"a@b@c", "a...@b@c"},
    };
    OrvoString* out = orvo_string_alloc();
    for(const Case& c : cases) {
        account_settings_get_short_email(c.email, out);
        EXPECT_STREQ(orvo_string_get_cstr(out), c.shown) << c.email;
    }
    orvo_string_free(out);
}

} // namespace
