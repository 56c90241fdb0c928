// Low-power control: puts the displays and the light sensor to sleep while no component holds one
// of its locks, and wakes them when one does. The count starts at 1, so the device stays awake until
// the soft-off application gives that first hold up while it runs. Record "low_power".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOW_POWER "low_power"

typedef struct LowPower LowPower;

/** Adds a hold; returns at once (the service applies it in queue order). A queue that stays full
 * for 1000 ms drops the request with a log line. */
void low_power_lock(LowPower* low_power);

/** Gives a hold up; the same rules as low_power_lock. At count 0 it changes nothing. */
void low_power_unlock(LowPower* low_power);

/** Service entry (row "LowPowerSrv"). Never returns. */
int32_t low_power_srv(void* context);

#ifdef __cplusplus
}
#endif
