// Wi-Fi settings: whether the device is on a Wi-Fi network and which one, its address there, and
// forgetting the network. Networks are joined from a computer or the phone application.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_SETTINGS_APPID "wifi_settings"

/** The settings-application contract: NULL runs the application, a SettingsAppDescriptor is filled. */
int32_t wifi_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
