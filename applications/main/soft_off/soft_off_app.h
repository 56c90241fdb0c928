// "Software Power Off": the application of the switch position Off. It plays the turn-off
// animation once on the front display, then gives up its part of the low-power hold so the
// displays and the light sensor may sleep; leaving takes the hold back. Its loader priority is 0,
// so any application may replace it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOFT_OFF_ANIMATION_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

/** Application entry (row "Software Power Off"); the argument is not used. */
int32_t soft_off_app(void* arg);

#ifdef __cplusplus
}
#endif
