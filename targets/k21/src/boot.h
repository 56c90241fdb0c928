// Choice between the normal start and the update boot path, from the boot mode kept in NVM.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True when the NVM boot mode is Update. */
bool boot_mode_is_update(void);

/** The update path of main: waits 200 ms, sets the boot mode back to Normal, runs the update boot
 * path and resets the chip should that return. Never returns. */
[[noreturn]] void boot_to_update(void);

#ifdef __cplusplus
}
#endif
