// Brightness control on test outputs and the storage stand-in: the curves at their worked values,
// manual and automatic mode, overrides, the settings file, and the light sensor's level through
// the service's own loop.
#include "brightness_control_internal.h"

#include <core/thread.h>
#include <light_sensor.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "storage_test_fixture.h"

namespace {

// Runs the body on a service thread of its own and returns only once it has finished. The call
// object lives on this stack frame, and callers capture locals by reference, so the join is what
// keeps both valid while the thread runs.
void run_on_thread(std::function<void()> body) {
    struct Call {
        std::function<void()> body;
    } call{std::move(body)};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "BrightnessTest", 32 * 1024,
        [](void* ctx) -> int32_t {
            static_cast<Call*>(ctx)->body();
            return 0;
        },
        &call);
    // The application id has to be set before the start, so that the body already runs under it.
    orvo_thread_set_appid(thread, "brightness_control");
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
}

// What each output was given last (-1: nothing yet).
struct Outputs {
    std::mutex lock;
    // One starting value per output. With more modules than three, the remaining entries would
    // start at 0 instead of -1, and the table below would need another function too.
    std::array<int, BrightnessControlModuleMax> last{-1, -1, -1};
    int calls = 0;

    // The module is used as an index without a check, which holds because the table passes only 0,
    // 1 and 2.
    static void set(void* context, int module, uint8_t value) {
        auto* self = static_cast<Outputs*>(context);
        // In the loop test the service writes from its own thread while the test thread polls, so
        // both sides take the lock.
        std::lock_guard<std::mutex> g(self->lock);
        self->last[module] = value;
        self->calls++;
    }
    std::array<int, BrightnessControlModuleMax> get() {
        std::lock_guard<std::mutex> g(lock);
        return last;
    }
    BrightnessControlOutputs table() {
        // Lambdas that capture nothing convert to plain function pointers. Each therefore carries
        // its module number in its code and finds this object through the context, so the object
        // must stay in place as long as the control uses the table.
        return BrightnessControlOutputs{{[](void* c, uint8_t v) { set(c, 0, v); },
                                         [](void* c, uint8_t v) { set(c, 1, v); },
                                         [](void* c, uint8_t v) { set(c, 2, v); }},
                                        this};
    }
};

using Triple = std::array<int, BrightnessControlModuleMax>;

class Brightness : public storage_test::StorageTest {
protected:
    Outputs outputs;
    BrightnessControl* control = nullptr;

    // Without a light state, the level comes only from the messages that level() sends.
    void make(OrvoState* light = nullptr) {
        const BrightnessControlOutputs table = outputs.table();
        run_on_thread([&] { control = brightness_control_alloc_with_outputs(&table, light); });
    }

    // Hands the message straight to the handler, with no event loop running. Its effects are
    // complete on return, so tests can check outputs, state and file at once.
    void handle(const BrightnessControlMessage& m) {
        run_on_thread([&] { brightness_control_handle_message(control, &m); });
    }

    void manual(int value) {
        BrightnessControlMessage m = {};
        m.type = MessageTypeSetManualBrightness;
        m.user_brightness = (UserBrightness)value;
        handle(m);
    }
    void automatic() {
        // Zeroing the whole message first keeps fields that this type does not set from carrying
        // stray values.
        BrightnessControlMessage m = {};
        m.type = MessageTypeSetAutoBrightness;
        handle(m);
    }
    void level(uint8_t value) {
        BrightnessControlMessage m = {};
        m.type = MessageTypeLightSensor;
        m.light_sensor_level = value;
        handle(m);
    }
    // The value is a fraction here: 1.0f puts the front display at 100, the top of its curve. The
    // public call used in the last test takes a percentage instead.
    void override_output(BrightnessControlModule module, bool enabled, float value) {
        BrightnessControlMessage m = {};
        m.type = MessageTypeSetOverride;
        m.override.enabled = enabled;
        m.override.module = module;
        m.override.value = value;
        handle(m);
    }
    BrightnessControlState state() {
        BrightnessControlState s{};
        orvo_state_get(brightness_control_get_state(control), &s);
        return s;
    }
};

TEST(BrightnessCurves, WorkedValues) {
    struct Case {
        float v;
        Triple expected;
    };
    // Expected values are in module order: front display, back display, status lights. The ends of
    // each curve are its limits, so even 0.0 leaves every output above zero. 47.5 becoming 48 pins
    // the rounding.
    const Case cases[] = {
        {0.5f, {44, 27, 48}}, // 44.34, 27.43, 47.5 (halves away from zero)
        {1.0f, {100, 71, 90}},
        {0.0f, {1, 1, 5}},
    };
    for(const Case& c : cases) {
        for(int m = 0; m < BrightnessControlModuleMax; m++) {
            EXPECT_EQ(brightness_conv_map_curve(brightness_control_get_curve((BrightnessControlModule)m), c.v),
                      c.expected[m])
                << "v " << c.v << " module " << m;
        }
    }
    // Rising, the back display more slowly at first than the front
    const BrightnessCurve* front = brightness_control_get_curve(BrightnessControlModuleFrontDisplay);
    const BrightnessCurve* back = brightness_control_get_curve(BrightnessControlModuleBackDisplay);
    // The curves have different ranges, 1 to 71 and 1 to 100, so each value is turned into its
    // share of the range before comparing: minus 1, then divided by 70 or 99.
    EXPECT_LT((brightness_conv_map_curve(back, 0.25f) - 1) / 70.0, (brightness_conv_map_curve(front, 0.25f) - 1) / 99.0);
}

TEST_F(Brightness, DefaultsAreAutomaticAtHalfAndTheFirstApplyFollowsTheLevel) {
    make();
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeAuto);
    EXPECT_EQ(state().brightness_setting, 50);
    // Creation alone has already applied a brightness: the outputs hold the curves' values at 0,
    // no longer the initial -1.
    EXPECT_EQ(outputs.get(), (Triple{1, 1, 5})) << "no light level yet";
    level(15);
    EXPECT_EQ(outputs.get(), (Triple{100, 71, 90}));
    EXPECT_EQ(state().effective_brightness, 100);
    EXPECT_NE(log().find("Light sensor brightness: 15"), std::string::npos);
    // The same level again changes nothing
    const int calls = outputs.calls;
    level(15);
    // Comparing the values would miss a rewrite of the same numbers; the call count shows that no
    // output was touched.
    EXPECT_EQ(outputs.calls, calls);
}

TEST_F(Brightness, ManualModeIgnoresTheLevelAndIsSaved) {
    make();
    manual(50);
    EXPECT_EQ(outputs.get(), (Triple{44, 27, 48}));
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeManual);
    EXPECT_EQ(state().effective_brightness, 50);
    // The level is ignored for the outputs but still remembered: the switch back to automatic
    // below uses this 3 without a new light message.
    level(3);
    EXPECT_EQ(outputs.get(), (Triple{44, 27, 48}));
    const std::string file = get(BRIGHTNESS_CONTROL_SETTINGS_PATH);
    // The tab after the colon is part of the match, so the check depends on how the JSON is
    // printed as well as on its values.
    EXPECT_NE(file.find("\"mode\":\t\"manual\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"brightness\":\t50"), std::string::npos) << file;
    // Automatic: the level counts again, and the file says so
    automatic();
    EXPECT_EQ(state().effective_brightness, 20); // 3 / 15
    EXPECT_NE(get(BRIGHTNESS_CONTROL_SETTINGS_PATH).find("\"mode\":\t\"auto\""), std::string::npos);
}

TEST_F(Brightness, StoredSettingsAreLoadedAndABadValueTakesItsDefault) {
    // The file must be in place before make(), because the settings are read while the control is
    // created.
    put(BRIGHTNESS_CONTROL_SETTINGS_PATH, "{\"version\": 1, \"values\": {\"mode\": \"manual\", \"brightness\": 30}}");
    make();
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeManual);
    EXPECT_EQ(state().brightness_setting, 30);
    EXPECT_EQ(state().effective_brightness, 30);
    // 300 lies outside the percentage range, so the new control falls back to 50 and does not
    // clamp to 100.
    put(BRIGHTNESS_CONTROL_SETTINGS_PATH, "{\"version\": 1, \"values\": {\"mode\": \"manual\", \"brightness\": 300}}");
    make();
    EXPECT_EQ(state().brightness_setting, 50);
}

TEST_F(Brightness, AnOverrideHoldsItsOutputWhileTheOthersFollow) {
    make();
    level(15);
    override_output(BrightnessControlModuleFrontDisplay, true, 1.0f);
    // Level 0 takes the other two outputs to their minimum, 1 and 5, while the overridden front
    // display stays at 100.
    level(0);
    EXPECT_EQ(outputs.get(), (Triple{100, 1, 5}));
    level(15);
    override_output(BrightnessControlModuleFrontDisplay, false, 0.0f);
    // A level different from the last one is needed here, since an unchanged level writes nothing.
    level(7);
    const Triple t = outputs.get();
    EXPECT_EQ(t[0],
              brightness_conv_map_curve(brightness_control_get_curve(BrightnessControlModuleFrontDisplay), 7 / 15.0f));
    EXPECT_EQ(state().effective_brightness, 47); // 7 / 15 = 0.4667
}

TEST_F(Brightness, CallsClampAndTheLightSensorReachesTheServiceLoop) {
    OrvoState* light = orvo_state_alloc(sizeof(LightSensorState));
    make(light);
    std::atomic<bool> stop{false};
    OrvoThread* loop = orvo_thread_alloc_ex(
        "BrightnessLoop", 32 * 1024,
        [](void* ctx) -> int32_t {
            orvo_event_loop_run(static_cast<BrightnessControl*>(ctx)->event_loop);
            return 0;
        },
        control);
    orvo_thread_start(loop);
    // The service works on another thread, so results are polled for up to ten seconds. The final
    // read decides, and a timeout shows up as a failed expectation rather than a hang.
    auto wait_for = [&](const Triple& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(outputs.get() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return outputs.get() == expected;
    };
    LightSensorState s = {};
    s.level.val = 15;
    orvo_state_set(light, &s);
    EXPECT_TRUE(wait_for(Triple{100, 71, 90}));
    // 250 is limited to 100 on its way through the public call, and -5 further down to 0.
    run_on_thread([&] { brightness_control_set_manual_brightness(control, 250); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The outputs cannot show that this call has arrived: automatic mode at level 15 and manual
    // mode at 100 both give 100, 71, 90. The wait is therefore on the mode.
    while(state().mode != BrightnessControlBrightnessModeManual && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeManual);
    EXPECT_EQ(state().brightness_setting, 100);
    EXPECT_EQ(outputs.get(), (Triple{100, 71, 90}));
    run_on_thread([&] { brightness_control_set_manual_brightness(control, -5); });
    EXPECT_TRUE(wait_for(Triple{1, 1, 5}));
    // 100 percent is the top of the status lights' curve, which is 90; the displays keep their
    // manual minimum.
    run_on_thread([&] { brightness_control_set_brightness_override(control, BrightnessControlModuleStatusLights, 100); });
    EXPECT_TRUE(wait_for(Triple{1, 1, 90}));
    run_on_thread([&] { brightness_control_reset_brightness_override(control, BrightnessControlModuleStatusLights); });
    EXPECT_TRUE(wait_for(Triple{1, 1, 5}));
    // The loop has to be stopped first, as the join waits for its run call to return, and the
    // thread may be freed only after that.
    orvo_event_loop_stop(control->event_loop);
    orvo_thread_join(loop);
    orvo_thread_free(loop);
    (void)stop;
}

} // namespace
