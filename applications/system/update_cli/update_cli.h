// The console commands "update" (install a prepared manifest, an archive on the card or a bundle
// from a URL through the updater) and "factory_reset" (wipe the card and the NVM record, then
// install the recovery bundle), and the factory reset sequence shared with the settings.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

void update_cli_command(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_factory_reset(PipeSide* pipe, OrvoString* args, void* context);

/** The caller holds an update session. Wipes the device and prepares the recovery bundle; on
 * success the device reboots into its installation. */
void factory_reset_perform(Updater* updater, bool shipping_mode);

/** Start-up hook: sends the co-processor images that an applied update left on the card (see
 * UPDATE_COPROCESSOR_PATH) through the co-processor's boot loader, on a thread of its own. */
void update_cli_on_system_start(void);

#ifdef __cplusplus
}
#endif
