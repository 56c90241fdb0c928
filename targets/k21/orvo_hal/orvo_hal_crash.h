// The hardware layer's side of the crash path: reboot-or-halt decision, fault data, reset.
#pragma once

#include <core/check.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Reboot (true) only without a debugger and with the NVM Debug flag clear. */
bool orvo_hal_crash_should_reboot(bool debugger_attached);

/** The complete board hook table for orvo_crash_set_board_hooks: the decision above, the crash
 * message stored in NVM, the chip reset, interrupt names and the debug interface. */
const OrvoCrashBoardHooks* orvo_hal_crash_hooks(void);

#ifdef __cplusplus
}
#endif
