// Tests of the power record's clients: a real power record, allocated but without the service
// behind it (no charger, no poll), so its event channel works. A thread of the double answers the
// calls that wait for the service from what the test set (a battery is there, no USB cable, by
// default) and keeps the switch-off and reboot requests instead of acting on them.
#pragma once

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the record "power" once per process (later calls return the same one). */
Power* power_test_record_create(void);
/** Publishes an event on its channel from the calling thread. */
void power_test_record_publish(PowerEventType type);

/** What power_is_battery_ready answers (true by default). */
void power_test_record_set_battery_ready(bool ready);
/** What power_is_usb_connected answers, and so whether power_off refuses (false by default). */
void power_test_record_set_usb_connected(bool connected);
/** The battery charge in percent that power_get_info answers (0 by default). */
void power_test_record_set_charge(uint8_t percent);
/** Switch-off requests since the record was made. */
uint32_t power_test_record_off_count(void);
/** Reboot requests since the record was made; the last mode goes to `last_mode` when non-NULL. */
uint32_t power_test_record_reboot_count(PowerRebootMode* last_mode);

#ifdef __cplusplus
}
#endif
