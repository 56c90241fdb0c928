// Test side of the updater placeholder.
#pragma once

#include "updater.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An idle updater, not published (the service publishes its own). */
Updater* updater_placeholder_alloc(void);
/** No subscriber may be left on its states. */
void updater_placeholder_free(Updater* updater);

/** How many pauses of automatic updates are in force. */
uint32_t updater_placeholder_pause_count(Updater* updater);

/** Sets the update or check state as the updater would (subscribers run on the calling thread). */
void updater_placeholder_report_update_state(Updater* updater, const UpdaterUpdateState* state);
void updater_placeholder_report_check_state(Updater* updater, const UpdaterCheckState* state,
                                            const char* available_version);

#ifdef __cplusplus
}
#endif
