// Bluetooth settings with the real desktop and loader on the virtual clock, over stand-ins of the
// BLE service (its state, start/stop/forget kept, status changes published from a thread of their
// own) and of the device name: the first scene by the pairing, the five-minute window, a phone
// bonding, renaming in pairing mode, forgetting with its confirmation, and the menu's icons.
#include "ble_model.h"
#include "ble_settings.h"

#include <app_desc.h>
#include <ble.h>
#include <device_name.h>
#include <settings_scene_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/pubsub.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;
using settings_scene_test::keys;
using settings_scene_test::lights;
using settings_scene_test::take_runs;

// Runs ble_settings_entry against link-time replacements of the ble_* and device_name_* functions,
// which all work on the one global g. BleEnvironment creates the pubsub, the name state and the
// two records once; the fixture then puts g back to a known state before each test. A test sets
// the status, opens the application, sends keys, statuses or time, and compares log lines, service
// calls and started applications. take_calls and take_runs empty their lists, so each check sees
// just what happened since the previous one.
struct Ble {
    int unused;
};
struct DeviceName {
    int unused;
};

namespace {

// The lock guards answers, state and calls, which the test thread and the application's threads
// share. pubsub and name are set once in BleEnvironment::SetUp and read without the lock
// afterwards.
struct Services {
    std::mutex lock;
    // The return value of ble_get_state; the state is copied out even when this is false.
    bool answers = true;
    BleState state{};
    std::vector<std::string> calls; // "start", "stop", "forget"
    OrvoPubSub* pubsub = nullptr;
    OrvoState* name = nullptr;
};
Services g;
// Both objects serve only as addresses for the records; the replacements below ignore the handle
// they are given.
Ble g_ble;
DeviceName g_device_name;

void call(const char* what) {
    std::lock_guard<std::mutex> guard(g.lock);
    g.calls.push_back(what);
}

// The swap empties the list under the lock: once {"start"} has been taken, a later stop is
// returned alone as {"stop"}.
std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> guard(g.lock);
    std::vector<std::string> calls;
    calls.swap(g.calls);
    return calls;
}

// A status change as the BLE thread publishes it.
void publish_status(BleServiceStatus status) {
    BleState state{};
    state.status = status;
    strcpy(reinterpret_cast<char*>(state.remote_device_address), "6A:1F:3C:90:B2:4D");
    {
        // The state is stored before it is published, so a subscriber that calls ble_get_state
        // gets the same status. The block ends before publishing because the mutex is not
        // recursive: a subscriber reading the state on the publishing thread would otherwise
        // deadlock.
        std::lock_guard<std::mutex> guard(g.lock);
        g.state = state;
    }
    // The lambda refers to the local state, so the function must not return before done() reports
    // that publishing is over.
    orvo::test::Call publisher([&] { orvo_pubsub_publish(g.pubsub, &state); }, "BleSrv");
    while(!publisher.done()) settle();
    // One more round after the publisher has finished, for events that its subscribers queued for
    // other threads.
    settle();
}

// Changes what ble_get_state answers without telling any subscriber, so it suits a status that
// must hold before the application opens. The other fields of the state stay as they were.
void set_status(BleServiceStatus status) {
    std::lock_guard<std::mutex> guard(g.lock);
    g.state.status = status;
}

} // namespace

extern "C" {

OrvoPubSub* ble_get_pubsub(Ble*) {
    return g.pubsub;
}
// Status and return value are independent, so a test can combine a valid status such as Ready with
// a failed answer.
bool ble_get_state(Ble*, BleState* state) {
    std::lock_guard<std::mutex> guard(g.lock);
    *state = g.state;
    return g.answers;
}
// Records the call and leaves the status alone: a test that needs Advertising or Connected after a
// start publishes it itself.
bool ble_start(Ble*) {
    call("start");
    return true;
}
bool ble_stop(Ble*) {
    call("stop");
    return true;
}
bool ble_forget(Ble*) {
    call("forget");
    return true;
}
// Reads the same state object that device_name_get_state hands out, so a direct read and a
// subscription agree on the name.
void device_name_get(DeviceName*, OrvoString* out) {
    DeviceNameInfo info{};
    orvo_state_get(g.name, &info);
    orvo_string_set_str(out, info.name);
}
OrvoState* device_name_get_state(DeviceName*) {
    return g.name;
}

// The third column is the id that open() passes to open_app.
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {ble_settings_entry, "Ble settings", "ble_settings", 4096, TandrelInternalApplicationFlagDefault},
    {settings_scene_test::wifi_settings_row, "Wifi settings", "wifi_settings", 4096,
     TandrelInternalApplicationFlagDefault},
};
// Must equal the number of rows in the table above.
const size_t TANDREL_SETTINGS_APPS_COUNT = 2;

} // extern "C"

namespace {

// A name too long for the field is cut by snprintf and stays terminated. The set runs on a thread
// of its own, as a rename from the name service would.
void rename_device(const char* name) {
    DeviceNameInfo info{};
    snprintf(info.name, sizeof(info.name), "%s", name);
    orvo::test::Call renamer([&] { orvo_state_set(g.name, &info); }, "DeviceNameSrv");
    while(!renamer.done()) settle();
    settle();
}

class BleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        settings_scene_test::start();
        // The pubsub and the filled name state come before the records, so whoever opens a record
        // finds both ready.
        g.pubsub = orvo_pubsub_alloc();
        g.name = orvo_state_alloc(sizeof(DeviceNameInfo));
        DeviceNameInfo info{};
        strcpy(info.name, "Quilbex");
        orvo_state_set(g.name, &info);
        orvo_record_create(RECORD_BLE, &g_ble);
        orvo_record_create(RECORD_DEVICE_NAME, &g_device_name);
    }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests; gtest owns and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BleEnvironment);

class BleSettingsTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    void SetUp() override {
        settings_scene_test::reset();
        {
            std::lock_guard<std::mutex> guard(g.lock);
            // The table test below ends with answers at false, so it has to be restored here.
            g.answers = true;
        }
        set_status(BleServiceStatusReady);
        // Undoes the rename to "Desk 7" that one of the tests leaves behind.
        rename_device("Quilbex");
        // Comes last, to drop calls recorded by the previous test or by the steps above.
        take_calls();
    }
    void TearDown() override {
        settings_scene_test::reset();
    }
    // Searches everything captured since the last clear, so a line from an earlier step of the
    // same test also matches.
    bool logged(const std::string& text) {
        return log_.text().find(text) != std::string::npos;
    }
    static void open() {
        settings_scene_test::open_app("ble_settings");
    }
    // Each entry is the started application and its argument joined by a space.
    static std::vector<std::string> runs(std::initializer_list<const char*> list) {
        return std::vector<std::string>(list.begin(), list.end());
    }
};

TEST_F(BleSettingsTest, TheFirstSceneFollowsThePairing) {
    struct Case {
        BleServiceStatus status;
        bool answers;
        const char* shown; // a log line of the first scene ("": none is entered)
        std::vector<std::string> calls;
        std::vector<std::string> runs;
    };
    // Ready and Advertising count as unpaired and lead to one start; Connectable and Connected
    // count as paired and lead to none. The last row repeats Ready with a failed answer: the
    // failure alone sends the user back to the menu.
    const Case cases[] = {
        {BleServiceStatusReady, true, "Pairing mode: Device name: Quilbex", {"start"}, {}},
        {BleServiceStatusAdvertising, true, "Pairing mode: Device name: Quilbex", {"start"}, {}},
        {BleServiceStatusConnectable, true, "A phone is paired: offering to forget it", {}, {}},
        {BleServiceStatusConnected, true, "A phone is paired: offering to forget it", {}, {}},
        {BleServiceStatusReady, false, "", {}, {"settings_menu ble_settings"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.answers ? "" : " not answering"));
        // The previous case's application must be gone first: ending it can add calls and log
        // lines, which the next two lines then discard.
        settings_scene_test::reset();
        take_calls();
        log_.clear();
        set_status(c.status);
        {
            std::lock_guard<std::mutex> guard(g.lock);
            // Status and answer are both in place before open(), since the choice of the first
            // scene depends on them.
            g.answers = c.answers;
        }
        open();
        if(*c.shown) {
            EXPECT_TRUE(logged(c.shown)) << log_.text();
        } else {
            EXPECT_FALSE(logged("Pairing mode")) << log_.text();
            EXPECT_FALSE(logged("A phone is paired")) << log_.text();
        }
        EXPECT_EQ(take_calls(), c.calls);
        EXPECT_EQ(take_runs(), c.runs);
    }
}

TEST_F(BleSettingsTest, FiveMinutesWithoutAPhoneEndPairingModeAndSwitchBleOff) {
    open();
    ASSERT_TRUE(logged("Pairing mode: Device name: Quilbex"));
    EXPECT_EQ(lights(), "Blink 0000ff");
    EXPECT_EQ(settings_scene_test::lights_override(), 100);
    // A status that is no pairing changes nothing; renaming updates the line.
    publish_status(BleServiceStatusAdvertising);
    rename_device("Desk 7");
    EXPECT_TRUE(logged("Pairing mode: Device name: Desk 7")) << log_.text();
    // Stops one second short of the window; the next step of 1100 ms passes its end by 100 ms.
    // With 300000 ms that is 299000, then 300100.
    advance(BLE_MODEL_PAIRING_TIMEOUT_MS - 1000);
    EXPECT_TRUE(take_runs().empty());
    advance(1100);
    EXPECT_TRUE(logged("No phone connected within the pairing window")) << log_.text();
    EXPECT_EQ(take_runs(), runs({"settings_menu ble_settings"}));
    // Compared as an ordered list: exactly one start followed by exactly one stop.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(lights(), "Off");
    EXPECT_EQ(settings_scene_test::lights_override(), -1);
}

TEST_F(BleSettingsTest, APhoneThatBondsShowsConnectedForThreeSecondsAndBleStaysOn) {
    open();
    publish_status(BleServiceStatusConnected);
    EXPECT_TRUE(logged("Connected: 6A:1F:3C:90:B2:4D")) << log_.text();
    EXPECT_EQ(lights(), "Off");
    // A second status still queued from pairing mode does not end the "Connected" screen early.
    publish_status(BleServiceStatusConnected);
    // 2800 ms is still within the three seconds, and the further 300 ms make 3100, just past them.
    advance(2800);
    EXPECT_TRUE(take_runs().empty());
    advance(300);
    EXPECT_EQ(take_runs(), runs({"settings_menu ble_settings"}));
    EXPECT_EQ(take_calls(), std::vector<std::string>{"start"}) << "BLE stays on";
    // Nor does the pairing window's end after the phone connected.
    advance(BLE_MODEL_PAIRING_TIMEOUT_MS);
    EXPECT_TRUE(take_runs().empty());
}

TEST_F(BleSettingsTest, ForgettingAsksFirstAndCancelKeepsThePairing) {
    // Set before opening and not published, so the application learns of the pairing from its
    // first ble_get_state.
    set_status(BleServiceStatusConnected);
    open();
    ASSERT_TRUE(logged("A phone is paired: offering to forget it"));
    keys({InputKeyOk});
    ASSERT_TRUE(logged("Asking: Forget device?"));
    keys({InputKeyUp, InputKeyOk}); // "Cancel"
    // No call and no started application: after Cancel the application is still open, which the
    // next key presses rely on.
    EXPECT_TRUE(take_calls().empty());
    EXPECT_TRUE(take_runs().empty());
    keys({InputKeyOk, InputKeyOk}); // the question again, "Forget" (the first option has the focus)
    // The order counts: the bond is forgotten before BLE is stopped.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"forget", "stop"}));
    EXPECT_EQ(take_runs(), runs({"settings_menu ble_settings"}));
    EXPECT_TRUE(logged("Pairing forgotten"));
}

TEST_F(BleSettingsTest, OtherKeysAreTakenByTheApplicationAndBackLeaves) {
    open();
    keys({InputKeyStart, InputKeyUp, InputKeyDown});
    EXPECT_TRUE(take_runs().empty());
    keys({InputKeyBack});
    EXPECT_EQ(take_runs(), runs({"settings_menu ble_settings"}));
    // Back ends pairing mode with the same calls as the timeout, so BLE is not left on.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(BleSettingsTest, TheMenuIconFollowsTheStatus) {
    struct Case {
        BleServiceStatus status;
        const char* front;
        const char* back;
    };
    const Case cases[] = {
        {BleServiceStatusAdvertising, "ble_front_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusConnectable, "ble_front_paired_8x8.image", "ble_back_pairing_11x11.image"},
        {BleServiceStatusConnected, "ble_front_checkmark_8x8.image", "ble_back_paired_11x11.image"},
        {BleServiceStatusReady, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusError, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
    };
    // One descriptor serves all the cases, so each call has to replace the strings of the one
    // before, not append to them.
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    for(const Case& c : cases) {
        set_status(c.status);
        // With a descriptor as argument the entry fills it in and returns, so it is called
        // directly, without the loader.
        orvo::test::Call describe([&] { ble_settings_entry(descriptor); }, "SettingsMenu");
        while(!describe.done()) settle();
        EXPECT_STREQ(orvo_string_get_cstr(descriptor->front_title), "Bluetooth");
        EXPECT_EQ(std::string(orvo_string_get_cstr(descriptor->front_icon)),
                  std::string("/ext/apps_assets/ble_settings/images/") + c.front);
        EXPECT_EQ(std::string(orvo_string_get_cstr(descriptor->back_icon)),
                  std::string("/ext/apps_assets/ble_settings/images/") + c.back);
    }
    settings_app_descriptor_free(descriptor);
}

} // namespace
