#include "crash_handler.h"

#include <core/check.h>
#if __has_include(<orvo_hal_crash.h>)
#include <orvo_hal_crash.h>
#define CRASH_HANDLER_HAS_BOARD 1
#else
#define CRASH_HANDLER_HAS_BOARD 0
#endif

extern "C" {

bool orvo_crash_handler(bool debugger_attached) {
#if CRASH_HANDLER_HAS_BOARD
    return orvo_hal_crash_should_reboot(debugger_attached);
#else
    (void)debugger_attached;
    return false;  // no NVM to keep the fault in: halt
#endif
}

void crash_handler_install(void) {
    static OrvoCrashBoardHooks hooks;
#if CRASH_HANDLER_HAS_BOARD
    hooks = *orvo_hal_crash_hooks();
#endif
    hooks.crash_handler = orvo_crash_handler;
    orvo_crash_set_board_hooks(&hooks);
}

}  // extern "C"
