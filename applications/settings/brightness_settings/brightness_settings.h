// Brightness settings: automatic brightness (the light sensor) or a fixed level 0..100 % in steps of
// 5, applied at once; the status lights glow steady white while the screen is shown.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRIGHTNESS_SETTINGS_APPID "brightness_settings"

int32_t brightness_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
