// Update boot path entry (the path itself is not built yet: see update_boot_placeholder.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Runs the update boot path; returning means it did not apply an update and the chip resets. */
void platform_boot_to_update(void);

#ifdef __cplusplus
}
#endif
