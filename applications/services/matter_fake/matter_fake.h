// Test double of the Matter service at its interface (matter.h), for unit and component tests of
// its callers: the switch state stays Unknown until a test reports one, switch and start-up
// requests are kept and answered with what the test set (Ok by default), the fabric record is what
// the test reports, a commissioning window answers Unprovisioned unless the test gave codes, and
// a factory reset is counted, not done. matter_srv publishes the record and idles.
#pragma once

#include <matter.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The switch reports `state`, as when it is changed from the smart-home side (subscribers run on
 * the calling thread). */
void matter_fake_report_switch_state(Matter* matter, MatterSwitchState state);
/** Requests made with matter_set_switch_state since the last call, oldest first; returns how many
 * were copied (at most `max`) and forgets them. */
size_t matter_fake_take_requests(Matter* matter, MatterSwitchState* out, size_t max);
/** The fabric record becomes `fabrics` and a FabricCountChanged event is published (subscribers run
 * on the calling thread). */
void matter_fake_report_fabrics(Matter* matter, const MatterCommissionedFabrics* fabrics);
/** Publishes an event of this type (no data) on the channel from the calling thread. */
void matter_fake_report_event(Matter* matter, MatterEventType type);
/** The status matter_set_switch_state answers (Ok by default). */
void matter_fake_set_result(Matter* matter, MatterStatus status);
/** The status matter_set_switch_startup_mode answers (Ok by default). */
void matter_fake_set_startup_result(Matter* matter, MatterStatus status);
/** Start-up modes requested since the last call, oldest first (as take_requests). */
size_t matter_fake_take_startup_requests(Matter* matter, MatterSwitchStartupMode* out, size_t max);
/** What matter_enable_commissioning answers; with NULL `info` it answers Unprovisioned. */
void matter_fake_set_commissioning(Matter* matter, const MatterCommissioningInfo* info);
/** Factory resets requested since the last call (their reboot modes are not kept). */
size_t matter_fake_take_factory_resets(Matter* matter);

#ifdef __cplusplus
}
#endif
