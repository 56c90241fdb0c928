#include "orvo_hal_os.h"

#include <core/kernel.h>
#include <core/log.h>
#include <sched.h>

#include "orvo_hal_power.h"

#define TAG "OrvoHalOs"

extern "C" void orvo_hal_os_init(void) {
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" void orvo_hal_os_tick(void) {
    // The kernel layer derives its tick from the one clock: nothing is counted here, but the tick
    // interrupt is still served only once the scheduler runs.
    if(!orvo_kernel_is_running()) return;
}

extern "C" void vPortSuppressTicksAndSleep(uint32_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    (void)orvo_hal_power_sleep_available(); // no deeper sleep on this board either way
    sched_yield(); // the wait for an interrupt
}
