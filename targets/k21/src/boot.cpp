#include "boot.h"

#include <core/kernel.h>
#include <core/check.h>
#if __has_include(<orvo_hal_nvm.h>)
#include <orvo_hal_nvm.h>
#include <orvo_hal_power.h>
#define BOOT_HAS_NVM 1
#else
#define BOOT_HAS_NVM 0
#endif

#if __has_include(<update_boot.h>)
#include <update_boot.h>
#define BOOT_HAS_UPDATE_PATH 1
#else
#define BOOT_HAS_UPDATE_PATH 0
#endif

extern "C" {

bool boot_mode_is_update(void) {
#if BOOT_HAS_NVM
    return orvo_hal_nvm_get_boot_mode() == OrvoHalNvmBootModeUpdate;
#else
    return false;
#endif
}

void boot_to_update(void) {
    orvo_delay_ms(200);
#if BOOT_HAS_NVM
    orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootModeNormal);
#endif
#if BOOT_HAS_UPDATE_PATH
    platform_boot_to_update();
#endif
    // The update boot path returns only when it failed (and it is not built yet): start normally.
#if BOOT_HAS_NVM
    orvo_hal_power_reset();
#else
    orvo_crash("Update boot path is not available");
#endif
}

}  // extern "C"
