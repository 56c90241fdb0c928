// The debug app list: the rows of TANDREL_DEBUG_APPS on both displays; the chosen one replaces the
// list through the desktop. Listed in the settings menu only while the NVM Debug flag is set.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_APP_LIST_APPID "debug_app_list"

int32_t debug_app_list_entry(void* arg);

#ifdef __cplusplus
}
#endif
