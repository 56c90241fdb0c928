// The brightness control service: mode and manual value from the settings file, the light
// sensor's level in automatic mode, per-output curves and overrides.
#include "brightness_control_internal.h"

#include <back_display.h>
#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <front_display.h>
#include <light_sensor.h>
#include <setting_provider.h>
#include <status_lights.h>
#include <storage.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

// Turns one brightness figure, taken from the user's setting or from the light sensor, into a
// separate drive value for each of three outputs. The public setters and the sensor callback only
// queue messages; the thread running the event loop takes them one at a time, changes the control
// object, drives the outputs, and saves or publishes where the message type calls for it. In the
// running service the brightness fields change only on that thread once the object is built, so
// they carry no lock. Construction has to finish before the record is created and the loop runs.
#define TAG "BrightCtrl"

namespace {

// Bounds how long the sensor's thread can be held up when the four-slot queue is full; the setters
// wait without limit instead.
constexpr uint32_t kLightSensorPutTicks = 10;

// Indexed by BrightnessControlModule, so the rows must stay in enum order. Each row is min, max,
// power: an input of 0 gives min and 1 gives max.
const BrightnessCurve kCurves[BrightnessControlModuleMax] = {
    {1, 100, 0.5f}, // front display
    {1, 71, 1.0f}, // back display contrast
    {5, 90, 0.0f}, // status lights
};

// Clamping comes before the narrowing cast: 300 becomes 100, where the cast alone would wrap it to
// 44.
UserBrightness clamp_user(int value) {
    return (UserBrightness)std::clamp(value, 0, 100);
}

// ---- Settings -----------------------------------------------------------------------------

const char* const kModeNames[] = {"auto", "manual"};
const BrightnessControlBrightnessMode kDefaultMode = BrightnessControlBrightnessModeAuto;

bool brightness_is_valid(const SettingProviderSetting* setting, int value) {
    (void)setting;
    return value >= 0 && value <= 100;
}

// A name's position in the map is its enum value: "auto" is 0 and "manual" is 1. The enum is
// declared on uint8_t, so type_size is one byte and has to follow the field's real size.
const SettingProviderEnumInterface mode_interface = {
    .string_map = kModeNames,
    .string_map_length = 2,
    .type_size = sizeof(BrightnessControlBrightnessMode),
    .default_value = &kDefaultMode,
};

const SettingProviderIntInterface brightness_interface = {
    .is_valid_callback = brightness_is_valid,
    .default_value = 50,
};

// The strings are the keys in config.json and the offsets tie them to the struct's fields. A
// renamed key would no longer match files already saved.
const SettingProviderSetting settings_v1[] = {
    {"mode", &mode_interface, nullptr, offsetof(BrightnessSettingsV1, mode), SettingProviderSettingTypeEnum},
    {"brightness", &brightness_interface, nullptr, offsetof(BrightnessSettingsV1, brightness),
     SettingProviderSettingTypeInt},
};

const SettingProviderStructInterface settings_v1_interface = {
    .is_valid_callback = nullptr,
    .inner_settings = settings_v1,
    .inner_settings_count = sizeof(settings_v1) / sizeof(settings_v1[0]),
};

// The unnamed root at offset 0 stands for the whole struct; load and save share it, so both use
// the same layout.
const SettingProviderSetting settings_v1_root = {nullptr, &settings_v1_interface, nullptr, 0,
                                                 SettingProviderSettingTypeStruct};

void load_settings(BrightnessControl* control) {
    // The result of the load is not checked, so the struct starts with the same defaults as the
    // interfaces above. Keep the 50 here and the one in brightness_interface equal.
    BrightnessSettingsV1 settings = {kDefaultMode, 50};
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // save_settings does not create the directory, so it is made here, before any message can
    // cause a save.
    storage_simply_mkpath(storage, BRIGHTNESS_CONTROL_SETTINGS_DIR);
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(BRIGHTNESS_CONTROL_SETTINGS_PATH, 1, nullptr, 0);
    setting_provider_load(provider, &settings_v1_root, &settings);
    setting_provider_free(provider);
    control->is_auto = settings.mode == BrightnessControlBrightnessModeAuto;
    control->manual_brightness = clamp_user(settings.brightness);
}

// Writes the manual value in automatic mode too, so the user's last figure survives a restart
// spent in automatic.
void save_settings(const BrightnessControl* control) {
    const BrightnessSettingsV1 settings = {
        control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual,
        control->manual_brightness,
    };
    SettingProvider* provider = setting_provider_alloc(BRIGHTNESS_CONTROL_SETTINGS_PATH, 1, nullptr, 0);
    setting_provider_save(provider, &settings_v1_root, &settings);
    setting_provider_free(provider);
}

// ---- Outputs ------------------------------------------------------------------------------

void apply_brightness(BrightnessControl* control) {
    const InternalBrightness v = brightness_control_effective(control);
    ORVO_LOG_D(TAG, "Set brightness %.2f", (double)v);
    for(int m = 0; m < BrightnessControlModuleMax; m++) {
        // An override replaces the common value but still goes through the output's curve: 0.5 on
        // the status lights gives 5 + 85 x 0.5 = 47.5, sent as 48.
        const InternalBrightness value = control->is_overridden[m] ? control->brightness_override[m] : v;
        if(control->outputs.set[m])
            control->outputs.set[m](control->outputs.context, brightness_conv_map_curve(&kCurves[m], value));
    }
}

void update_state(BrightnessControl* control) {
    BrightnessControlState state;
    state.mode = control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual;
    // Rounds to the user scale: sensor level 1 is 6.67 percent and is shown as 7.
    state.effective_brightness = (uint8_t)std::lround(brightness_control_effective(control) * 100.0f);
    state.brightness_setting = control->manual_brightness;
    orvo_state_set(control->state, &state);
}

// The context is the control object itself, put there by brightness_control_alloc_with_outputs
// when it was given a NULL context; the same holds for the two setters below.
void set_front(void* context, uint8_t value) {
    front_display_set_brightness(static_cast<FrontDisplaySrv*>(static_cast<BrightnessControl*>(context)->front_display),
                                 value);
}

void set_back(void* context, uint8_t value) {
    back_display_set_contrast(static_cast<BackDisplaySrv*>(static_cast<BrightnessControl*>(context)->back_display),
                              value);
}

void set_status_lights(void* context, uint8_t value) {
    // Waits for the status-light service (its own time-out, 5 s)
    status_lights_set_brightness(static_cast<StatusLights*>(static_cast<BrightnessControl*>(context)->status_lights),
                                 value);
}

// Blocks while the queue is full. Only the service thread empties the queue, so a call from that
// thread could wait forever.
void put(BrightnessControl* control, const BrightnessControlMessage& message) {
    orvo_check(control);
    orvo_check(orvo_message_queue_put(control->message_queue, &message, OrvoWaitForever) == OrvoStatusOk);
}

// The light sensor's thread: a full queue drops the level (the next sample brings it again).
void light_sensor_callback(const void* value, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    BrightnessControlMessage message = {};
    message.type = MessageTypeLightSensor;
    message.light_sensor_level = static_cast<const LightSensorState*>(value)->level.val;
    orvo_message_queue_put(control->message_queue, &message, kLightSensorPutTicks);
}

void queue_callback(OrvoEventLoopObject* object, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    orvo_check(object == (OrvoEventLoopObject*)control->message_queue);
    BrightnessControlMessage message;
    // The loop calls this because a message is waiting, so a zero time-out is enough and an empty
    // queue counts as a broken rule.
    orvo_check(orvo_message_queue_get(control->message_queue, &message, 0) == OrvoStatusOk);
    brightness_control_handle_message(control, &message);
}

} // namespace

extern "C" {

const BrightnessCurve* brightness_control_get_curve(BrightnessControlModule module) {
    orvo_check(module < BrightnessControlModuleMax);
    return &kCurves[module];
}

// A positive power bends the curve down in the middle: the front display at 0.5 gets 1 + 99 x
// 0.438, rounded to 44, where a straight line would give 50.5.
uint8_t brightness_conv_map_curve(const BrightnessCurve* curve, InternalBrightness value) {
    orvo_check(curve);
    double v = value;
    // At power 0 the divisor e^0 - 1 would be zero, so powers close to it use the straight line.
    if(std::fabs(curve->power) >= 0.01f)
        v = (std::exp(curve->power * v) - 1.0) / (std::exp((double)curve->power) - 1.0);
    return (uint8_t)std::lround(curve->min + (curve->max - curve->min) * v);
}

InternalBrightness brightness_control_effective(const BrightnessControl* control) {
    // Level 15 is full brightness; level 9 gives 0.6. Float divisors keep the fraction that
    // integer division would lose.
    return control->is_auto ? control->last_light_sensor_level / 15.0f : control->manual_brightness / 100.0f;
}

// Expects values already clamped by the setters; it does not clamp them again. Called directly, it
// works in the calling thread without the queue.
void brightness_control_handle_message(BrightnessControl* control, const BrightnessControlMessage* message) {
    orvo_check(control && message);
    switch(message->type) {
    case MessageTypeSetManualBrightness:
        control->is_auto = false;
        control->manual_brightness = message->user_brightness;
        apply_brightness(control);
        save_settings(control);
        update_state(control);
        break;
    case MessageTypeSetAutoBrightness:
        control->is_auto = true;
        apply_brightness(control);
        save_settings(control);
        update_state(control);
        break;
    case MessageTypeLightSensor:
        // An unchanged level ends here, which spares the outputs a needless update.
        if(message->light_sensor_level == control->last_light_sensor_level) break;
        ORVO_LOG_I(TAG, "Light sensor brightness: %hhu", message->light_sensor_level);
        // Stored in manual mode as well, so a switch to automatic starts from the latest level
        // rather than an old one.
        control->last_light_sensor_level = message->light_sensor_level;
        if(control->is_auto) {
            apply_brightness(control);
            update_state(control);
        }
        break;
    case MessageTypeSetOverride:
        orvo_check(message->override.module < BrightnessControlModuleMax);
        // Overrides are neither saved nor published: they end with a restart, and the observable
        // state keeps showing the value before them. On a reset the stored value is 0 but goes
        // unused, as the flag is false.
        control->is_overridden[message->override.module] = message->override.enabled;
        control->brightness_override[message->override.module] = message->override.value;
        apply_brightness(control);
        break;
    default:
        orvo_crash("Unknown brightness message");
    }
}

BrightnessControl* brightness_control_alloc_with_outputs(const BrightnessControlOutputs* outputs,
                                                         OrvoState* light_sensor_state) {
    orvo_check(outputs);
    auto* control = static_cast<BrightnessControl*>(orvo_malloc(sizeof(BrightnessControl))); // zero-filled
    control->outputs = *outputs;
    // A NULL context selects the service's own outputs; a caller with other outputs must give a
    // non-NULL one, or the records are opened.
    if(!outputs->context) {
        // The service's own outputs: the records they drive
        control->outputs.context = control;
        control->front_display = orvo_record_open(RECORD_FRONT_DISPLAY);
        control->back_display = orvo_record_open(RECORD_BACK_DISPLAY);
        control->status_lights = orvo_record_open(RECORD_STATUS_LIGHTS);
    }
    control->event_loop = orvo_event_loop_alloc();
    control->message_queue = orvo_message_queue_alloc(BRIGHTNESS_CONTROL_QUEUE_SIZE, sizeof(BrightnessControlMessage));
    orvo_event_loop_subscribe_message_queue(control->event_loop, control->message_queue, OrvoEventLoopEventIn,
                                            queue_callback, control);
    if(light_sensor_state) {
        LightSensorState current = {};
        // The queue must exist by now, since the callback may put a level into it from another
        // thread at once. Such messages wait until the loop runs.
        orvo_state_get_subscribe(light_sensor_state, &current, light_sensor_callback, control);
        control->last_light_sensor_level = current.level.val;
    }
    // The sensor level is already set at this point, because automatic mode computes the first
    // brightness from it. The state object must in turn exist before update_state writes to it.
    load_settings(control);
    control->state = orvo_state_alloc(sizeof(BrightnessControlState));
    update_state(control);
    apply_brightness(control);
    return control;
}

void brightness_control_set_manual_brightness(BrightnessControl* control, int brightness) {
    BrightnessControlMessage message = {};
    message.type = MessageTypeSetManualBrightness;
    message.user_brightness = clamp_user(brightness);
    put(control, message);
}

void brightness_control_set_auto_brightness(BrightnessControl* control) {
    BrightnessControlMessage message = {};
    message.type = MessageTypeSetAutoBrightness;
    put(control, message);
}

void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module,
                                                int brightness) {
    orvo_check(module < BrightnessControlModuleMax);
    BrightnessControlMessage message = {};
    message.type = MessageTypeSetOverride;
    message.override.enabled = true;
    message.override.module = module;
    // Clamped and scaled here to the internal range: 150 becomes 100, then 1.0.
    message.override.value = clamp_user(brightness) / 100.0f;
    put(control, message);
}

void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module) {
    orvo_check(module < BrightnessControlModuleMax);
    BrightnessControlMessage message = {};
    message.type = MessageTypeSetOverride;
    message.override.enabled = false;
    message.override.module = module;
    put(control, message);
}

OrvoState* brightness_control_get_state(BrightnessControl* control) {
    orvo_check(control);
    // The pointer is set once during construction and not replaced, so a caller may keep it.
    return control->state;
}

int32_t brightness_control_srv(void* context) {
    (void)context;
    auto* sensor = static_cast<LightSensor*>(orvo_record_open(RECORD_LIGHT_SENSOR));
    // A NULL context: the outputs reach the display and status-light records through the object
    const BrightnessControlOutputs outputs = {{set_front, set_back, set_status_lights}, nullptr};
    BrightnessControl* control = brightness_control_alloc_with_outputs(&outputs, light_sensor_get_state(sensor));
    // Created last, so whoever opens the record finds the queue, settings and state ready.
    orvo_record_create(RECORD_BRIGHTNESS_CONTROL, control);
    for(;;) orvo_event_loop_run(control->event_loop);
}

} // extern "C"
