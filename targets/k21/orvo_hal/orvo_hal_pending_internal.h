// Start-up steps of hardware modules not built yet. Private to targets/k21/orvo_hal.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void orvo_hal_spi_config_init_early(void);
void orvo_hal_spi_config_init(void);
void orvo_hal_i2c_init_early(void);
void orvo_hal_i2c_init(void);
void orvo_hal_i2c_deinit_early(void);
void orvo_hal_serial_control_init(void);
void orvo_hal_usb_init(void);
bool orvo_hal_sai_init(void);
#ifdef __cplusplus
}
#endif
