// Brightness control internals: the object behind record "brightness_control", its messages and
// its outputs. Private to the service and its tests.
#pragma once

#include "brightness_control.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/state.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRIGHTNESS_CONTROL_QUEUE_SIZE 4u
#define BRIGHTNESS_CONTROL_SETTINGS_DIR "/ext/apps_data/brightness_control"
#define BRIGHTNESS_CONTROL_SETTINGS_PATH BRIGHTNESS_CONTROL_SETTINGS_DIR "/config.json"

typedef enum : uint8_t {
    MessageTypeSetManualBrightness = 0,
    MessageTypeSetAutoBrightness = 1,
    MessageTypeLightSensor = 2,
    MessageTypeSetOverride = 3,
    MessageTypesCount = 4,
} BrightnessControlMessageType;

typedef struct {
    BrightnessControlMessageType type;
    union {
        UserBrightness user_brightness;
        uint8_t light_sensor_level;
        InternalBrightness brightness;
        struct {
            bool enabled;
            BrightnessControlModule module;
            InternalBrightness value;
        } override;
    };
} BrightnessControlMessage;

typedef struct {
    BrightnessControlBrightnessMode mode;
    int brightness;
} BrightnessSettingsV1;

/** Where the mapped values go, in the order front, back, status lights. The service's own outputs
 * call the display and status-light services; tests give theirs. */
typedef struct {
    void (*set[BrightnessControlModuleMax])(void* context, uint8_t value);
    void* context;
} BrightnessControlOutputs;

struct BrightnessControl {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* message_queue;
    void* front_display;
    void* back_display;
    void* status_lights;
    OrvoState* state;
    BrightnessControlOutputs outputs;
    bool is_auto;
    UserBrightness manual_brightness;
    uint8_t last_light_sensor_level;
    bool is_overridden[BrightnessControlModuleMax];
    InternalBrightness brightness_override[BrightnessControlModuleMax];
};

/** Builds the service on these outputs, following `light_sensor_state` (an OrvoState of
 * LightSensorState; NULL: none); loads the settings and applies the brightness once. Outputs with a
 * NULL context are the service's own: they drive the display and status-light records. */
BrightnessControl* brightness_control_alloc_with_outputs(const BrightnessControlOutputs* outputs,
                                                         OrvoState* light_sensor_state);
/** Applies one message as the service thread does. */
void brightness_control_handle_message(BrightnessControl* control, const BrightnessControlMessage* message);
/** The effective internal brightness (before overrides). */
InternalBrightness brightness_control_effective(const BrightnessControl* control);

#ifdef __cplusplus
}
#endif
