/*
 * Binds board signals to a port and a one-bit pin mask, and switches on what those pins need
 * before drivers run. The table is constant data that other code reads through the header. Early
 * init clocks the ports first, then installs the interrupt vectors, and only then enables the
 * lines that use them.
 */
#include "orvo_hal_resources.h"

#include "orvo_hal_bus.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_regs_internal.h"

// Gives a mask, not an index: PIN(6) is 0x40. The cast to 16 bits limits n to 0-15.
#define PIN(n) ((uint16_t)(1u << (n)))

const GpioPin gpio_usart1_tx = {GPIOB, PIN(6)};
const GpioPin gpio_usart1_rx = {GPIOB, PIN(7)};
const GpioPin gpio_usart1_rts = {GPIOB, PIN(3)};
const GpioPin gpio_usart1_cts = {GPIOB, PIN(4)};
const GpioPin gpio_usart2_tx = {GPIOA, PIN(2)};
const GpioPin gpio_usart2_rx = {GPIOA, PIN(3)};
const GpioPin gpio_log_usart_tx = {GPIOC, PIN(3)};
const GpioPin gpio_log_usart_rx = {GPIOC, PIN(2)};
const GpioPin gpio_917_rst = {GPIOA, PIN(4)};
const GpioPin gpio_917_swo = {GPIOC, PIN(7)};
const GpioPin gpio_bq25798_irq = {GPIOC, PIN(6)};
const GpioPin gpio_sd_card_d0 = {GPIOC, PIN(8)};
const GpioPin gpio_sd_card_d1 = {GPIOC, PIN(9)};
const GpioPin gpio_sd_card_d2 = {GPIOC, PIN(10)};
const GpioPin gpio_sd_card_d3 = {GPIOC, PIN(11)};
const GpioPin gpio_sd_card_ck = {GPIOC, PIN(12)};
const GpioPin gpio_sd_card_cmd = {GPIOD, PIN(2)};
const GpioPin gpio_usb_dm = {GPIOA, PIN(11)};
const GpioPin gpio_usb_dp = {GPIOA, PIN(12)};
const GpioPin gpio_ucpd_cc1 = {GPIOA, PIN(15)};
const GpioPin gpio_ucpd_cc2 = {GPIOB, PIN(15)};
const GpioPin gpio_back_display_spi_sdin = {GPIOA, PIN(7)};
const GpioPin gpio_back_display_spi_sclk = {GPIOA, PIN(5)};
const GpioPin gpio_back_display_cs = {GPIOA, PIN(6)};
const GpioPin gpio_back_display_dc = {GPIOC, PIN(4)};
const GpioPin gpio_back_display_fr = {GPIOC, PIN(5)};
const GpioPin gpio_back_display_vcc_en = {GPIOC, PIN(0)};
const GpioPin gpio_i2c_scl = {GPIOB, PIN(8)};
const GpioPin gpio_i2c_sda = {GPIOB, PIN(9)};
const GpioPin gpio_front_display_power_en = {GPIOB, PIN(12)};
const GpioPin gpio_front_display_scan_sdi = {GPIOC, PIN(1)};
const GpioPin gpio_front_display_scan_clk = {GPIOB, PIN(13)};
const GpioPin gpio_front_display_scan_latch = {GPIOA, PIN(1)};
const GpioPin gpio_front_display_gclk = {GPIOB, PIN(2)};
const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIOB, PIN(1)};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIOB, PIN(0)};
const GpioPin gpio_front_display_dclk_ospi_clk = {GPIOB, PIN(10)};
const GpioPin gpio_i2s_sck = {GPIOA, PIN(8)};
const GpioPin gpio_i2s_fs = {GPIOA, PIN(9)};
const GpioPin gpio_i2s_sd = {GPIOA, PIN(10)};
const GpioPin gpio_audio_en = {GPIOH, PIN(3)};

extern "C" void orvo_hal_resources_init_early(void) {
    // Stepping through the enum relies on the GPIO buses having consecutive values from A to J.
    for(int bus = OrvoHalBusGPIOA; bus <= OrvoHalBusGPIOJ; bus++) orvo_hal_bus_enable((OrvoHalBus)bus);
    // The EXTI handlers are served from the start
    orvo_hal_interrupt_install_vectors();
    for(uint32_t line = 11; line <= 26; line++) {
        // The priority sits in the upper four bits of the field, so 10 is stored as 0xA0. It is
        // set before the enable below, so no line can fire at another priority.
        ORVO_REG_WRITE((SimReg)(SIM_NVIC_IPR0 + line), 10u << 4);
        ORVO_REG_WRITE((SimReg)(SIM_NVIC_ISER0 + line / 32), 1u << (line % 32));
    }
}

extern "C" void orvo_hal_resources_deinit_early(void) {
    // Only the port clocks are undone here; the installed vectors and enabled lines stay as they
    // are.
    for(int bus = OrvoHalBusGPIOA; bus <= OrvoHalBusGPIOJ; bus++) orvo_hal_bus_disable((OrvoHalBus)bus);
}
