#include "crash_handler.h"

#include <core/check.h>
#include <orvo_hal_crash.h>

extern "C" {

bool orvo_crash_handler(bool debugger_attached) {
    return orvo_hal_crash_should_reboot(debugger_attached);
}

void crash_handler_install(void) {
    // The hardware layer stores the fault, resets and names interrupts; the decision is made here.
    static OrvoCrashBoardHooks hooks;
    hooks = *orvo_hal_crash_hooks();
    hooks.crash_handler = orvo_crash_handler;
    orvo_crash_set_board_hooks(&hooks);
}

} // extern "C"
