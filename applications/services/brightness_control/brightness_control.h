// Brightness control: one internal brightness (the user's manual setting, or in automatic mode the
// light sensor's level) mapped through a curve of its own onto the front matrix, the back OLED's
// contrast and the status lights; an output may be overridden for a while. Record
// "brightness_control"; the mode and manual value live in "/ext/apps_data/brightness_control/config.json".
#pragma once

#include <core/state.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BRIGHTNESS_CONTROL "brightness_control"

/** 0..100 */
typedef uint8_t UserBrightness;
/** 0.0..1.0 */
typedef float InternalBrightness;

typedef enum : uint8_t {
    BrightnessControlBrightnessModeAuto = 0,
    BrightnessControlBrightnessModeManual = 1,
    BrightnessControlBrightnessModeMax = 2,
} BrightnessControlBrightnessMode;

typedef enum : uint8_t {
    BrightnessControlModuleFrontDisplay = 0,
    BrightnessControlModuleBackDisplay = 1,
    BrightnessControlModuleStatusLights = 2,
    BrightnessControlModuleMax = 3,
} BrightnessControlModule;

/** The observable state. */
typedef struct {
    BrightnessControlBrightnessMode mode;
    uint8_t effective_brightness; /**< user scale, before overrides */
    uint8_t brightness_setting; /**< the manual setting */
} BrightnessControlState;

typedef struct {
    uint8_t min;
    uint8_t max;
    float power;
} BrightnessCurve;

typedef struct BrightnessControl BrightnessControl;

/** Each call queues a message and returns at once. Values are clamped to 0..100. */
void brightness_control_set_manual_brightness(BrightnessControl* control, int brightness);
void brightness_control_set_auto_brightness(BrightnessControl* control);
void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module,
                                                int brightness);
void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module);
/** The OrvoState of BrightnessControlState. */
OrvoState* brightness_control_get_state(BrightnessControl* control);

/** The curve of an output. */
const BrightnessCurve* brightness_control_get_curve(BrightnessControlModule module);
/** min + (max - min) * (e^(power v) - 1) / (e^power - 1) (v itself for |power| < 0.01), rounded. */
uint8_t brightness_conv_map_curve(const BrightnessCurve* curve, InternalBrightness value);

/** Service entry (thread "BrightnessControl"): never returns. */
int32_t brightness_control_srv(void* context);

/** The "display" and "light_sensor" commands. */
typedef struct PipeSide PipeSide;
typedef struct OrvoString OrvoString;
void cli_command_display(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
