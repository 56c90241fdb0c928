// Time settings: the time zone, from the zones sorted by their offset in force today, and the
// clock format (24 or 12 hours), both stored through the time service.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TIME_SETTINGS_APPID "time_settings"

int32_t time_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
