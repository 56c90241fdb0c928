#include "boot.h"

#include <core/kernel.h>
#include <orvo_hal_nvm.h>
#include <orvo_hal_power.h>
#include "boot_update.h"

extern "C" {

bool boot_mode_is_update(void) {
    return orvo_hal_nvm_get_boot_mode() == OrvoHalNvmBootModeUpdate;
}

void boot_to_update(void) {
    // Before the scheduler this spins on the cycle counter.
    orvo_delay_ms(200);
    orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootModeNormal);
    platform_boot_to_update();
    // The update boot path returns only when it could not run the update stage.
    orvo_hal_power_reset();
}

} // extern "C"
