// Sound settings: the volume in steps of 5 % on a slider shown on both displays; each change is
// applied at once and confirmed by a short sound; a change made elsewhere moves the sliders.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOUND_SETTINGS_APPID "sound_settings"
#define SOUND_SETTINGS_VOLUME_SOUND "/ext/apps_assets/shared/sounds/volume_change.snd"
#define SOUND_SETTINGS_STEP 5

/** The settings-application contract: NULL runs the application, a SettingsAppDescriptor is filled. */
int32_t sound_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
