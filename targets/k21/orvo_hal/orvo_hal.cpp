/*
 * Runs the start-up and shutdown steps of the hardware modules in a fixed order, in which later
 * steps build on clocks, buses and pins set up by earlier ones.
 */
#include "orvo_hal.h"

#include <core/kernel.h>

#include "orvo_hal_cortex.h"
#include "orvo_hal_sdmmc.h"
#include "buses/orvo_hal_i2c.h"
#include "buses/orvo_hal_serial_control.h"
#include "buses/orvo_hal_spi.h"
#include "devices/orvo_hal_sai.h"
#include "devices/orvo_hal_usb.h"

extern "C" void orvo_hal_init_early(void) {
    orvo_hal_cortex_init_early();
    orvo_hal_mpu_init_early();
    orvo_hal_clock_init_early();
    // Puts every APB peripheral into reset, so it must precede any step that enables one.
    orvo_hal_bus_init_early();
    orvo_hal_dma_init_early();
    orvo_hal_resources_init_early();
    orvo_hal_os_init();
    orvo_hal_spi_config_init_early();
    orvo_hal_i2c_init_early();
    orvo_hal_rtc_init_early();
    orvo_hal_nvm_init_early();
    orvo_hal_version_init();
}

extern "C" void orvo_hal_init(void) {
    orvo_hal_clock_init();
    // From here on microsecond delays spin on the core's cycle counter at the final clock
    orvo_kernel_set_cycle_counter(orvo_hal_cpu_get_cycle_count, orvo_hal_cpu_get_cycles_per_us());
    orvo_hal_serial_control_init();
    orvo_hal_nvm_init();
    orvo_hal_sdmmc_init(false); // DMA completion is polled
    orvo_hal_random_init();
    orvo_hal_rtc_init();
    orvo_hal_interrupt_init();
    orvo_hal_flash_init();
    orvo_hal_spi_config_init();
    orvo_hal_i2c_init();
    orvo_hal_usb_init();
    // Needs the final clocks, since it derives its divider from SAI1's kernel clock.
    orvo_hal_sai_init();
}

// Undoes the matching early steps in reverse order, with the clocks last because the others still
// depend on them.
extern "C" void orvo_hal_deinit_early(void) {
    orvo_hal_rtc_deinit_early();
    orvo_hal_i2c_deinit_early();
    orvo_hal_resources_deinit_early();
    orvo_hal_dma_deinit_early();
    orvo_hal_bus_deinit_early();
    orvo_hal_clock_deinit_early();
}
