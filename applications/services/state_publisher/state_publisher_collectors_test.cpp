// Each source event against the update it becomes.
#include "state_publisher_collectors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>

namespace {

using Update = std::unique_ptr<QVX_State_StateUpdate, void (*)(QVX_State_StateUpdate*)>;

Update wrap(QVX_State_StateUpdate* u) {
    return Update(u, state_publisher_free_state_update);
}

/** A short text of an input update: "none", "encoder +1", "button 2/1", "switch 3". */
std::string describe(const QVX_State_StateUpdate* u) {
    if(!u) return "none";
    EXPECT_EQ(u->which_state, QVX_State_StateUpdate_input_tag);
    const QVX_Input_InputEvent& e = u->state.input;
    switch(e.which_event) {
    case QVX_Input_InputEvent_encoder_event_tag:
        return std::string("encoder ") + (e.event.encoder_event.delta > 0 ? "+" : "") +
               std::to_string(e.event.encoder_event.delta);
    case QVX_Input_InputEvent_button_event_tag:
        return "button " + std::to_string(e.event.button_event.button) + "/" +
               std::to_string(e.event.button_event.action);
    case QVX_Input_InputEvent_switch_event_tag:
        return "switch " + std::to_string(e.event.switch_event.position);
    default:
        return "?";
    }
}

TEST(StatePublisherCollectorsTest, InputEventsMapToTheirUpdates) {
    struct Case {
        InputKey key;
        InputType type;
        const char* expected;
    };
    const Case cases[] = {
        {InputKeyUp, InputTypePress, "encoder +1"},
        {InputKeyDown, InputTypePress, "encoder -1"},
        {InputKeyDown, InputTypeRelease, "none"},
        {InputKeyOk, InputTypePress, "button 0/0"},
        {InputKeyBack, InputTypePress, "button 1/0"},
        {InputKeyStart, InputTypeRelease, "button 2/1"},
        {InputKeyOk, InputTypeShort, "none"},
        {InputKeyStart, InputTypeLong, "none"},
        {InputKeyBack, InputTypeRepeat, "none"},
        {InputKeyKivo, InputTypePress, "switch 0"},
        {InputKeyCustom, InputTypePress, "switch 1"},
        {InputKeyOff, InputTypePress, "switch 2"},
        {InputKeyApps, InputTypePress, "switch 3"},
        {InputKeySettings, InputTypePress, "switch 4"},
        {InputKeySettings, InputTypeRelease, "none"},
        // Keys the device does not have (the console can inject them): nothing, no stop.
        {InputKeyRight, InputTypePress, "none"},
        {InputKeyLeft, InputTypePress, "none"},
        {InputKeyLeft, InputTypeRelease, "none"},
    };
    for(const auto& c : cases) {
        const InputEvent e = {c.key, c.type, INPUT_SEQUENCE_SOURCE_HARDWARE, 1};
        Update u = wrap(collect_input(&e));
        EXPECT_EQ(describe(u.get()), c.expected) << int(c.key) << " " << int(c.type);
    }
}

TEST(StatePublisherCollectorsTest, PowerInfoMapsToTheKnownState) {
    struct Case {
        bool charging, full;
        QVX_State_BatteryStatus status;
    };
    const Case cases[] = {
        {false, false, QVX_State_BatteryStatus_DISCHARGING},
        {false, true, QVX_State_BatteryStatus_DISCHARGING},
        {true, false, QVX_State_BatteryStatus_CHARGING},
        {true, true, QVX_State_BatteryStatus_CHARGED},
    };
    for(const auto& c : cases) {
        PowerInfo info = {};
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        info.charge = 57;
        info.voltage_battery = 3812.6f;
        info.voltage_usb = 5020.4f;
        info.current_battery = -230;
        Update u = wrap(collect_power(&info));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_power_tag);
        ASSERT_EQ(u->state.power.which_state, QVX_State_Power_known_tag);
        const QVX_State_PowerState& k = u->state.power.state.known;
        EXPECT_EQ(k.battery_status, c.status);
        EXPECT_EQ(k.battery_charge_percent, 57u);
        EXPECT_EQ(k.battery_voltage_mv, 3813u);
        EXPECT_EQ(k.usb_voltage_mv, 5020u);
        EXPECT_EQ(k.battery_current_ma, -230);
    }
}

TEST(StatePublisherCollectorsTest, BrightnessModesMapToTheirSettings) {
    struct Case {
        BrightnessControlBrightnessMode mode;
        pb_size_t setting;
        uint32_t manual;
    };
    const Case cases[] = {
        {BrightnessControlBrightnessModeAuto, QVX_State_Brightness_automatic_tag, 0},
        {BrightnessControlBrightnessModeManual, QVX_State_Brightness_manual_tag, 120},
    };
    for(const auto& c : cases) {
        const BrightnessControlState state = {c.mode, 200, 120};
        Update u = wrap(collect_brightness(&state));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_brightness_tag);
        EXPECT_EQ(u->state.brightness.which_setting, c.setting);
        EXPECT_EQ(u->state.brightness.setting.manual.brightness, c.manual);
        EXPECT_EQ(u->state.brightness.actual_brightness, 200u);
    }
}

TEST(StatePublisherCollectorsTest, DeviceNameIsCopiedWithinItsLimit) {
    Update u = wrap(collect_device_name("Desk"));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_device_name_tag);
    EXPECT_STREQ(u->state.device_name.name, "Desk");
    const std::string long_name(100, 'x');
    Update v = wrap(collect_device_name(long_name.c_str()));
    EXPECT_EQ(strlen(v->state.device_name.name), sizeof v->state.device_name.name - 1);
}

TEST(StatePublisherCollectorsTest, TimerAndProfilesCarryTheirJsonTexts) {
    KivoTimerSnapshot snapshot = {};
    char* expected = kivo_timer_snapshot_serialize(&snapshot);
    ASSERT_NE(expected, nullptr);
    Update u = wrap(collect_kivo_timer(&snapshot));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_timer_tag);
    ASSERT_TRUE(u->state.timer.has_json);
    EXPECT_EQ(u->state.timer.json.compression, QVX_Util_Compression_PLAIN);
    const pb_bytes_array_t* data = u->state.timer.json.data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes), data->size), expected);
    free(expected);

    KivoTimerProfile profiles[2] = {};
    const char* const names[2] = {"kivo", "custom"};
    Update p = wrap(collect_kivo_timer_profiles(profiles, names));
    ASSERT_EQ(p->which_state, QVX_State_StateUpdate_timer_profiles_tag);
    ASSERT_EQ(p->state.timer_profiles.profiles_count, 2u);
    EXPECT_STREQ(p->state.timer_profiles.profiles[0].name, "kivo");
    EXPECT_STREQ(p->state.timer_profiles.profiles[1].name, "custom");
    for(int i = 0; i < 2; i++) {
        EXPECT_TRUE(p->state.timer_profiles.profiles[i].has_json);
        EXPECT_NE(p->state.timer_profiles.profiles[i].json.data, nullptr);
    }
    // The whole update encodes (the pointer fields are complete).
    std::vector<uint8_t> out;
    QVX_State_State s = QVX_State_State_init_zero;
    s.updates_count = 1;
    s.updates = p.get();
    EXPECT_TRUE(state_stream_encode(&s, &out));
}

} // namespace
