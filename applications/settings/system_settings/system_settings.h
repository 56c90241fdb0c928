// System settings: shut down (refused while USB power is connected), restart, live battery and USB
// power figures, the developer mode, and the factory reset with its confirmation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSTEM_SETTINGS_APPID "system_settings"
/** Between two tries of the factory reset while another update session runs. */
#define SYSTEM_SETTINGS_RESET_RETRY_MS 5000u
/** "Restarting device" stays up this long before the restart or the reset begins. */
#define SYSTEM_SETTINGS_RESTART_DELAY_MS 2500u
/** How long the factory reset's failure stays up before the main screen returns. */
#define SYSTEM_SETTINGS_RESET_ERROR_MS 3000u
#define SYSTEM_SETTINGS_POWER_INFO_PERIOD_MS 500u

/** The settings-application contract: NULL runs the application, a SettingsAppDescriptor is filled. */
int32_t system_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
