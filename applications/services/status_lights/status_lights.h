// Status lights: LEDs driven by the network co-processor. This service tells it which preset to run,
// in which colour and how bright, as 6-byte commands on the co-processor link's StatusLights channel,
// one request at a time. Record "status_lights".
#pragma once

#include <toolbox/color.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetNotification = 5,
    StatusLightsPresetsCount = 6,
} StatusLightsPreset;

typedef enum : uint8_t {
    StatusLightsStatusOk = 0,
    StatusLightsStatusTimeout = 1, /**< the service was not free within 5000 ms, or the send did not finish */
    StatusLightsStatusError = 2, /**< the link went down */
} StatusLightsStatus;

/** Brightness of the status lights, 0..100. */
typedef uint8_t StatusLightsBrightness;

#define STATUS_LIGHTS_BRIGHTNESS_MAX 100U

typedef struct StatusLights StatusLights;

/** Runs `preset` in `color`. A preset of StatusLightsPresetsCount or more, or a NULL service, stops
 * the system. Waits up to 5000 ms for the service to be free (Timeout otherwise). */
StatusLightsStatus status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color);

/** Sets the brightness; values above 100 are taken as 100. Waits as status_lights_run_preset. */
StatusLightsStatus status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness);

/** Service entry (thread "StatusLightsSrv"). Never returns. */
int32_t status_lights_srv(void* p);

#ifdef __cplusplus
}
#endif
