// PLACEHOLDER until the update boot path is built: it applies nothing and hands back to main,
// which resets the chip; the boot mode is Normal again by then, so the device comes back normally
// (as the failure branch of the update path does). Delete this file when the real path lands.
#include <core/log.h>

#include "update_boot.h"

extern "C" void platform_boot_to_update(void) {
    ORVO_LOG_W("UpdateBoot", "Update boot path not built (placeholder): resetting into Normal");
}
