// The board's side of the crash path: reboot or halt, and where the report goes.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The board's decision: true = reboot. Reboot only when no debugger is attached and the NVM Debug
 * flag is clear. */
bool orvo_crash_handler(bool debugger_attached);

/** Installs the board hooks of the crash routine. */
void crash_handler_install(void);

#ifdef __cplusplus
}
#endif
