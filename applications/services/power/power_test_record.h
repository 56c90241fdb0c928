// Tests of the power record's subscribers: a real power record, allocated but not run (no thread,
// no charger), so its event channel works. Calls that wait for the service never return on it.
#pragma once

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the record "power" once per process (later calls return the same one). */
Power* power_test_record_create(void);
/** Publishes an event on its channel from the calling thread. */
void power_test_record_publish(PowerEventType type);

#ifdef __cplusplus
}
#endif
