// Firmware settings: checks the update server on request, offers an update that was found (not
// below 40 % charge), automatic updates on or off, the update channel (developer mode) and the
// running firmware's version information. The updater does the work.
#pragma once

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FIRMWARE_SETTINGS_APPID "firmware_settings"
/** A check that fails is tried again within this window after the Check screen opened. */
#define FIRMWARE_SETTINGS_CHECK_WINDOW_MS 10000u
/** The pause between two tries of a failed check. */
#define FIRMWARE_SETTINGS_CHECK_RETRY_PAUSE_MS 2000u
/** A check result stays this long before the main screen returns. */
#define FIRMWARE_SETTINGS_RESULT_MS 3000u

/** The version screen's text: version, branch, commit hash, web API version and build date. */
void firmware_settings_format_version(OrvoString* out, const char* version, const char* branch, const char* hash,
                                      const char* api_version, const char* build_date);

/** The settings-application contract: NULL runs the application, a SettingsAppDescriptor is filled. */
int32_t firmware_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
