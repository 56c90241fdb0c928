#include "state_publisher_collectors.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cjson/cJSON.h>
#include <math.h>
#include <string.h>

namespace {

template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
    strncpy(dst, src ? src : "", N - 1);
    dst[N - 1] = '\0';
}

/** JSON text without its terminator; frees the text. */
void set_json_from_text(QVX_Util_Json* json, char* text) {
    json->compression = QVX_Util_Compression_PLAIN;
    json->data = state_publisher_alloc_bytes(text ? text : "", text ? strlen(text) : 0);
    cJSON_free(text);
}

QVX_State_StateUpdate* new_update(pb_size_t tag) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = tag;
    return u;
}

} // namespace

QVX_State_StateUpdate* collect_input(const InputEvent* event) {
    const InputKey key = event->key;
    if(key == InputKeyRight || key == InputKeyLeft || key > InputKeySettings) return nullptr;
    const bool is_button = key == InputKeyOk || key == InputKeyBack || key == InputKeyStart;
    if(event->type != InputTypePress && !(event->type == InputTypeRelease && is_button)) return nullptr;
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_input_tag);
    QVX_Input_InputEvent& in = u->state.input;
    if(key == InputKeyUp || key == InputKeyDown) {
        in.which_event = QVX_Input_InputEvent_encoder_event_tag;
        in.event.encoder_event.delta = key == InputKeyUp ? 1 : -1;
    } else if(is_button) {
        static const QVX_Input_Button kButtons[] = {QVX_Input_Button_OK, QVX_Input_Button_BACK, QVX_Input_Button_START};
        in.which_event = QVX_Input_InputEvent_button_event_tag;
        in.event.button_event.button = kButtons[key - InputKeyOk];
        in.event.button_event.action =
            event->type == InputTypePress ? QVX_Input_ButtonAction_PRESS : QVX_Input_ButtonAction_RELEASE;
    } else {
        static const QVX_Input_SwitchPosition kPositions[] = {
            QVX_Input_SwitchPosition_KIVO, QVX_Input_SwitchPosition_CUSTOM, QVX_Input_SwitchPosition_OFF,
            QVX_Input_SwitchPosition_APPS, QVX_Input_SwitchPosition_SETTINGS};
        in.which_event = QVX_Input_InputEvent_switch_event_tag;
        in.event.switch_event.position = kPositions[key - InputKeyKivo];
    }
    return u;
}

QVX_State_StateUpdate* collect_power(const PowerInfo* info) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_power_tag);
    QVX_State_Power& power = u->state.power;
    power.which_state = QVX_State_Power_known_tag;
    QVX_State_PowerState& k = power.state.known;
    k.battery_status = !info->is_charging      ? QVX_State_BatteryStatus_DISCHARGING
                       : info->is_full_charged ? QVX_State_BatteryStatus_CHARGED
                                               : QVX_State_BatteryStatus_CHARGING;
    k.battery_charge_percent = info->charge;
    k.battery_voltage_mv = static_cast<uint32_t>(lroundf(info->voltage_battery > 0 ? info->voltage_battery : 0));
    k.usb_voltage_mv = static_cast<uint32_t>(lroundf(info->voltage_usb > 0 ? info->voltage_usb : 0));
    k.battery_current_ma = info->current_battery;
    return u;
}

QVX_State_StateUpdate* collect_brightness(const BrightnessControlState* state) {
    orvo_check(state->mode == BrightnessControlBrightnessModeAuto ||
               state->mode == BrightnessControlBrightnessModeManual);
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_brightness_tag);
    QVX_State_Brightness& b = u->state.brightness;
    if(state->mode == BrightnessControlBrightnessModeAuto) {
        b.which_setting = QVX_State_Brightness_automatic_tag;
    } else {
        b.which_setting = QVX_State_Brightness_manual_tag;
        b.setting.manual.brightness = state->brightness_setting;
    }
    b.actual_brightness = state->effective_brightness;
    return u;
}

QVX_State_StateUpdate* collect_device_name(const char* name) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_device_name_tag);
    copy_text(u->state.device_name.name, name);
    return u;
}

QVX_State_StateUpdate* collect_kivo_timer(const KivoTimerSnapshot* snapshot) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_timer_tag);
    u->state.timer.has_json = true;
    set_json_from_text(&u->state.timer.json, kivo_timer_snapshot_serialize(snapshot));
    return u;
}

QVX_State_StateUpdate* collect_kivo_timer_profiles(const KivoTimerProfile profiles[2], const char* const names[2]) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_timer_profiles_tag);
    QVX_Timer_Profiles& out = u->state.timer_profiles;
    out.profiles = static_cast<QVX_Timer_Profile*>(orvo_calloc(2, sizeof(QVX_Timer_Profile)));
    out.profiles_count = 2;
    for(int i = 0; i < 2; i++) {
        copy_text(out.profiles[i].name, names[i]);
        out.profiles[i].has_json = true;
        set_json_from_text(&out.profiles[i].json, kivo_timer_profile_serialize(&profiles[i]));
    }
    return u;
}
