/*
 * Gives the crash code its board hooks: the message goes into NVM, where the next start can read
 * it, and the debug state then decides between reboot and halt.
 */
#include "orvo_hal_crash.h"

#include "orvo_hal_cortex.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_nvm.h"
#include "orvo_hal_power.h"

namespace {

void store_fault(const char* message) {
    // A crash before the record was validated still leaves a valid record behind
    if(!orvo_hal_nvm_is_valid()) orvo_hal_nvm_reset();
    orvo_hal_nvm_set_fault_text(message);
}

void reset() {
    orvo_hal_power_reset();
}

const char* interrupt_name(uint32_t exception_number) {
    // The lookup takes 8 bits, so larger numbers give null; cut down, 318 would pass for 62.
    return exception_number < 256 ? orvo_hal_interrupt_get_name((uint8_t)exception_number) : nullptr;
}

const OrvoCrashBoardHooks hooks = {
    orvo_hal_crash_should_reboot, store_fault, reset, interrupt_name, orvo_hal_debug_enable,
};

} // namespace

extern "C" bool orvo_hal_crash_should_reboot(bool debugger_attached) {
    const bool debug = orvo_hal_nvm_is_valid() && orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    return !debugger_attached && !debug;
}

extern "C" const OrvoCrashBoardHooks* orvo_hal_crash_hooks(void) {
    return &hooks;
}
