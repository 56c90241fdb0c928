// "Power On" in-process against the GUI service and the card, on the virtual clock: the quick
// normal boot, "Starting..." after half a second, the first-boot greeting until a key other than
// a direction, its marker, and the power-off after 15 minutes without a key. A stand-in serves the
// power record's requests and counts the power-off requests.
#include "power_on_app.h"

#include <power_internal.h>
#include <power_test_record.h>

#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using orvo::test::advance;
using orvo::test::settle;

namespace {

std::atomic<int> g_power_off_requests{0};
std::atomic<bool> g_usb_connected{false};

// The power service's side of the record: answers the USB question and counts power-offs.
int32_t power_stand_in(void* context) {
    auto* power = static_cast<Power*>(context);
    for(;;) {
        PowerMessage message{};
        if(orvo_message_queue_get(power->message_queue, &message, OrvoWaitForever) != OrvoStatusOk) continue;
        if(message.type == PowerMessageTypeIsUsbConnected) *message.param_bool = g_usb_connected;
        if(message.type == PowerMessageTypeOff) g_power_off_requests++;
        if(message.lock) api_lock_unlock(message.lock);
    }
    return 0;
}

Gui* g_gui = nullptr;

class PowerOnEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_gui = gui_service_test::start_gui(0);
        // The record's own queue belongs to a loop that no thread runs: the stand-in takes its
        // requests from a queue of its own.
        Power* power = power_test_record_create();
        power->message_queue = orvo_message_queue_alloc(8, sizeof(PowerMessage));
        orvo_thread_start(orvo_thread_alloc_service("PowerSrv", 2048, power_stand_in, power));
        sim_clock_set_virtual(true);
        settle();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PowerOnEnvironment);

class PowerOnAppTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;
    OrvoThread* thread_ = nullptr;

    void SetUp() override {
        g_power_off_requests = 0;
        g_usb_connected = false;
    }
    void TearDown() override {
        if(thread_) {
            if(orvo_thread_get_state(thread_) != OrvoThreadStateStopped) {
                publish_key(InputKeyOk);
                orvo::test::wait_stopped(thread_);
            }
            orvo_thread_free(thread_);
        }
        std::error_code ec;
        std::filesystem::remove(marker(), ec);
    }

    static std::string marker() {
        return addons_test::Card::get().host(POWER_ON_DONE_CARD_PATH);
    }
    static void put_marker() {
        addons_test::Card::get().put(POWER_ON_DONE_CARD_PATH, "");
    }

    void start() {
        thread_ = orvo_thread_alloc_ex("Power On", 2048, power_on_app, nullptr);
        orvo_thread_set_appid(thread_, "power_on");
        orvo_thread_start(thread_);
        settle();
    }
    // The desktop's replacement request, as the loader sends it.
    void ask_to_exit() {
        EXPECT_TRUE(orvo_thread_signal(thread_, OrvoSignalExit, nullptr));
        settle();
    }
    bool ended() {
        // Frames and file writes are done on the clock's terms: a few ticks let them finish.
        for(int i = 0; i < 20 && orvo_thread_get_state(thread_) != OrvoThreadStateStopped; i++) advance(10);
        return orvo_thread_get_state(thread_) == OrvoThreadStateStopped;
    }
    void publish_key(InputKey key) {
        gui_service_test::publish_keys({gui_service_test::short_press(key)});
        settle();
    }
    // Lit pixels of a display in the Main layer's area.
    int lit(GuiDisplayId display) {
        advance(100);
        gui_lock(g_gui);
        const uint8_t* frame = gui_display_get_frame_buffer(g_gui, display);
        int n = 0;
        if(display == GuiDisplayIdFront) {
            for(int i = 0; i < 72 * 16 * 3; i++) n += frame[i] != 0;
        } else {
            for(int y = 0; y < 80; y++)
                for(int x = 0; x < 148; x++) n += frame[y * 160 + x] != 0;
        }
        gui_unlock(g_gui);
        return n;
    }
    std::string log() {
        return log_.text();
    }
};

TEST_F(PowerOnAppTest, ANormalBootEndsOnTheDesktopsRequestWithoutShowingAnything) {
    put_marker();
    start();
    advance(POWER_ON_STARTUP_WAIT_MS - 100);
    ask_to_exit();
    ASSERT_TRUE(ended());
    EXPECT_EQ(log().find(POWER_ON_STARTING_TEXT), std::string::npos) << log();
    EXPECT_EQ(lit(GuiDisplayIdFront), 0);
    EXPECT_EQ(lit(GuiDisplayIdBack), 0);
}

TEST_F(PowerOnAppTest, ASlowBootShowsStartingWithSpinnersUntilTheRequest) {
    put_marker();
    start();
    advance(POWER_ON_STARTUP_WAIT_MS - 1);
    EXPECT_EQ(log().find(POWER_ON_STARTING_TEXT), std::string::npos);
    advance(1);
    EXPECT_NE(log().find("Showing \"Starting...\""), std::string::npos) << log();
    EXPECT_GT(lit(GuiDisplayIdFront), 10);
    EXPECT_GT(lit(GuiDisplayIdBack), 10);
    // Keys do not end it: only the desktop does.
    publish_key(InputKeyOk);
    advance(1000);
    EXPECT_NE(orvo_thread_get_state(thread_), OrvoThreadStateStopped);
    ask_to_exit();
    ASSERT_TRUE(ended());
    EXPECT_EQ(lit(GuiDisplayIdFront), 0);
    EXPECT_EQ(lit(GuiDisplayIdBack), 0);
}

TEST_F(PowerOnAppTest, TheFirstBootGreetsUntilAKeyOtherThanADirectionAndWritesTheMarker) {
    ASSERT_FALSE(std::filesystem::exists(marker()));
    start();
    ask_to_exit();
    EXPECT_NE(log().find("First boot: greeting until a key is pressed"), std::string::npos) << log();
    const int front = lit(GuiDisplayIdFront);
    const int back = lit(GuiDisplayIdBack);
    EXPECT_GT(front, 100);
    EXPECT_GT(back, 100);
    // The greeting loops: much later it still shows.
    advance(2000);
    EXPECT_GT(lit(GuiDisplayIdFront), 100);
    // Directions and long presses pass; the application stays.
    for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight}) publish_key(key);
    InputEvent long_ok = gui_service_test::short_press(InputKeyOk);
    long_ok.type = InputTypeLong;
    gui_service_test::publish_keys({long_ok});
    advance(100);
    EXPECT_NE(orvo_thread_get_state(thread_), OrvoThreadStateStopped);
    EXPECT_FALSE(std::filesystem::exists(marker()));

    publish_key(InputKeyOk);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(lit(GuiDisplayIdFront), 0);
    EXPECT_EQ(lit(GuiDisplayIdBack), 0);
    gui_lock(g_gui);
    EXPECT_EQ(g_gui->layers[GuiLayerIdMain].input_list.head, nullptr) << "the input callback was removed";
    gui_unlock(g_gui);

    // The next boot is a normal one.
    orvo_thread_free(thread_);
    start();
    ask_to_exit();
    ASSERT_TRUE(ended());
    EXPECT_EQ(log().find("First boot: greeting", log().find("First boot done")), std::string::npos);
}

TEST_F(PowerOnAppTest, EveryKeyButTheDirectionsEndsTheGreeting) {
    for(InputKey key :
        {InputKeyBack, InputKeyStart, InputKeyKivo, InputKeyCustom, InputKeyOff, InputKeyApps, InputKeySettings}) {
        SCOPED_TRACE(int(key));
        std::error_code ec;
        std::filesystem::remove(marker(), ec);
        if(thread_) orvo_thread_free(thread_);
        start();
        ask_to_exit();
        publish_key(key);
        ASSERT_TRUE(ended());
        EXPECT_TRUE(std::filesystem::exists(marker()));
    }
}

TEST_F(PowerOnAppTest, FifteenMinutesWithoutAKeyOnTheFirstBootPowerTheDeviceOff) {
    start();
    ask_to_exit();
    // The GUI stays held meanwhile, so the clock steps straight to the timers (no frame per tick).
    gui_lock(g_gui);
    advance(POWER_ON_SHUTDOWN_MS - 1);
    EXPECT_EQ(g_power_off_requests, 0);
    advance(1);
    EXPECT_EQ(g_power_off_requests, 1);
    gui_unlock(g_gui);
    ASSERT_TRUE(ended());
    EXPECT_NE(log().find("No key for 15 minutes: powering off"), std::string::npos) << log();
    // The greeting was not answered, so the next boot greets again.
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(PowerOnAppTest, WithUsbPowerTheTimeOutIsLoggedAndTheDesktopsApplicationFollows) {
    g_usb_connected = true;
    start();
    ask_to_exit();
    gui_lock(g_gui);
    advance(POWER_ON_SHUTDOWN_MS);
    gui_unlock(g_gui);
    ASSERT_TRUE(ended());
    EXPECT_EQ(g_power_off_requests, 0);
    EXPECT_NE(log().find("Power off refused while USB power is present"), std::string::npos) << log();
}

TEST_F(PowerOnAppTest, AKeyBeforeTheTimeOutStopsIt) {
    start();
    ask_to_exit();
    advance(1000);
    publish_key(InputKeyStart);
    ASSERT_TRUE(ended());
    gui_lock(g_gui);
    advance(POWER_ON_SHUTDOWN_MS);
    gui_unlock(g_gui);
    EXPECT_EQ(g_power_off_requests, 0);
}

} // namespace
