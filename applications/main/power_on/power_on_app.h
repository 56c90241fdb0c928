// "Power On": covers the time between boot and the desktop's first application. It shows
// "Starting..." with a spinner when that takes longer than half a second, and on the very first
// boot (no marker file in its data folder) loops the first-boot animation on both displays until
// the owner presses a key, or powers the device off after 15 minutes without one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The first-boot marker, in the application's data folder. */
#define POWER_ON_DONE_PATH "/data/done.txt"
/** Card path of the marker as other modules see it. */
#define POWER_ON_DONE_CARD_PATH "/ext/apps_data/power_on/done.txt"

#define POWER_ON_STARTUP_WAIT_MS 500u
#define POWER_ON_SHUTDOWN_MS 900000u

#define POWER_ON_STARTING_TEXT "Starting..."

/** Application entry (row "Power On"); the argument is not used. */
int32_t power_on_app(void* arg);

#ifdef __cplusplus
}
#endif
