// Board pins by role, and the early resources (GPIO clocks, EXTI lines).
#pragma once

#include "orvo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// In C++ a const object at namespace scope is private to its source file by default. The
// definitions get external linkage because their source file includes these extern declarations
// first, so keep that include.
extern const GpioPin gpio_usart1_tx, gpio_usart1_rx, gpio_usart1_rts, gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx, gpio_usart2_rx;
extern const GpioPin gpio_log_usart_tx, gpio_log_usart_rx;
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;
extern const GpioPin gpio_bq25798_irq;
// The SD driver does not use these names: peripheral_setup() in orvo_hal_sdmmc.cpp has its own
// table with port C pins 8-12 and pin 2 of gpio_ports[3]. Moving a card pin means changing both
// places.
extern const GpioPin gpio_sd_card_d0, gpio_sd_card_d1, gpio_sd_card_d2, gpio_sd_card_d3, gpio_sd_card_ck,
    gpio_sd_card_cmd;
extern const GpioPin gpio_usb_dm, gpio_usb_dp;
extern const GpioPin gpio_ucpd_cc1, gpio_ucpd_cc2;
extern const GpioPin gpio_back_display_spi_sdin, gpio_back_display_spi_sclk, gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc, gpio_back_display_fr, gpio_back_display_vcc_en;
extern const GpioPin gpio_i2c_scl, gpio_i2c_sda;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_front_display_scan_sdi, gpio_front_display_scan_clk, gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_sdi_ospi_d0, gpio_front_display_le_ospi_d1, gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_i2s_sck, gpio_i2s_fs, gpio_i2s_sd;
extern const GpioPin gpio_audio_en;

/** GPIOA-GPIOJ clocks on; EXTI0-EXTI15 lines (11-26) enabled at priority 10. */
void orvo_hal_resources_init_early(void);
/** GPIOA-GPIOJ clocks off. */
void orvo_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
