// The supervisor: full-screen warnings on both displays, above every application, for conditions
// that make the device unusable or about to switch off (battery missing or critical with a 30 s
// power-off countdown, a coming reboot, a broken card layout with a repair action on OK, a fatal
// error of the JavaScript runner, a failure of the co-processor link), and the automatic reboots
// of some of them. It has no API and creates no record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Service entry (row "Supervisor"). Never returns. */
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
