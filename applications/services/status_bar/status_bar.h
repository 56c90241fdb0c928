// Status bar: a 12-pixel column of indicators at the right edge of the back display, on the System
// layer: BLE, Wi-Fi, sound, USB and the battery with its charge. Record "status_bar".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

typedef struct StatusBar StatusBar;

/** Service entry (thread "StatusBarSrv"): never returns. */
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
