// Row scan: SPI2 shifts the scan order table into the 595 chain from a circular DMA, TIM5 paces
// the lines and latches the shift registers, TIM8 makes the chips' grey-scale clock bursts. Frame
// transfers start at a fixed point of a scan pass (scan DMA end of pass, then TIM5 channel 1).
#include <cstring>

#include <core/check.h>
#include <orvo_hal_dma.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_interrupt.h>
#include <orvo_hal_resources.h>
#include <orvo_hal_spi_tx.h>
#include <orvo_hal_timer.h>

#include "front_display_driver.h"
#include "front_display_driver_internal.h"

namespace {

constexpr uint8_t kOutputsOff = 0x20;
constexpr uint8_t kDmaPrioHigh = 2;

struct FrontDisplayScan {
    // Linked-list node of the circular scan DMA: source, block length
    uintptr_t node[2];
    uint32_t dma_channel;
    bool dma_allocated;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
};

FrontDisplayScan scan;

void scan_dma_isr(void* context) {
    (void)context;
    const uint32_t ch = scan.dma_channel;
    if(!orvo_hal_dma_gpdma_take_complete(ch)) return;
    // End of a pass: wait for TIM5's channel-1 compare, then start the frame
    orvo_hal_dma_gpdma_set_complete_interrupt(ch, false);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerSR, ~ORVO_HAL_TIMER_SR_CC1IF);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerDIER,
                         orvo_hal_timer_read(OrvoHalTimer5, OrvoHalTimerDIER) | ORVO_HAL_TIMER_DIER_CC1IE);
}

// TIM5 channel 1 compare: the frame's transfer starts here (highest priority, enabled on demand).
void tim5_isr(void) {
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerDIER,
                         orvo_hal_timer_read(OrvoHalTimer5, OrvoHalTimerDIER) & ~ORVO_HAL_TIMER_DIER_CC1IE);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerSR, ~ORVO_HAL_TIMER_SR_CC1IF);
    front_display_driver_start_transfer_from_isr();
}

} // namespace

extern "C" {

const uint8_t front_display_scan_order_on[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

void front_display_scan_init(void) {
    std::memset(scan.scan_order_table, kOutputsOff, sizeof(scan.scan_order_table));

    orvo_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5SPI2);
    orvo_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3SPI2);
    orvo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2TIM5);
    orvo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3TIM8);

    // SPI2: master, 8-bit frames, baud prescaler 8 (MBR 2), transmit by DMA
    orvo_hal_spi_tx_init(2, kOutputsOff);

    // Circular DMA over the table into SPI2's transmit register
    if(!scan.dma_allocated) {
        orvo_check(orvo_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
        scan.dma_allocated = true;
        orvo_hal_interrupt_set_isr_ex(orvo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
                                      OrvoHalInterruptPriorityHighest, scan_dma_isr, nullptr);
    }
    const uint32_t ch = scan.dma_channel;
    scan.node[0] = (uintptr_t)scan.scan_order_table;
    scan.node[1] = FRONT_DISPLAY_SCAN_LINES;
    OrvoHalGpdmaTransfer transfer = {};
    transfer.request = ORVO_HAL_DMA_REQUEST_SPI2_TX;
    transfer.source = scan.scan_order_table;
    transfer.length = FRONT_DISPLAY_SCAN_LINES;
    transfer.reload_node = scan.node;
    transfer.priority = kDmaPrioHigh;
    transfer.enable = true;
    orvo_hal_dma_gpdma_setup(ch, &transfer);
    orvo_hal_spi_tx_start();

    // TIM8: grey-scale clock, a burst of 138 periods of 8 MHz per trigger from TIM5
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerCR1, 0);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerPSC, 9);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerARR, 1);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerRCR, 137);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerCCR4, 1);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerCCMR2, 6u << 12); // channel 4: PWM mode 1
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerCCER, 1u << 14); // complementary output of channel 4
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerSMCR, (6u << 0) | (3u << 4)); // trigger mode from TIM5's TRGO
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerBDTR, ORVO_HAL_TIMER_BDTR_MOE);
    orvo_hal_timer_write(OrvoHalTimer8, OrvoHalTimerCR1, ORVO_HAL_TIMER_CR1_OPM);

    // TIM5: one scan line per 16 x 180 counts (18 us), latch pulses on channels 1 and 2
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCR1, 0);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerPSC, 15);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerARR, 179);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCR2, 2u << 4); // update event as trigger output
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCCMR1, (3u << 4) | (6u << 12)); // ch1 toggle, ch2 PWM mode 1
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCCR1, 170);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCCR2, 176);
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCCER, (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5)); // both active low
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerDIER, 0);
    orvo_hal_timer_set_tim5_handler(tim5_isr, 0);
}

void front_display_scan_start(void) {
    orvo_hal_timer_write(OrvoHalTimer5, OrvoHalTimerCR1,
                         orvo_hal_timer_read(OrvoHalTimer5, OrvoHalTimerCR1) | ORVO_HAL_TIMER_CR1_CEN);
}

void front_display_scan_deinit(void) {
    orvo_hal_timer_set_tim5_handler(nullptr, 0);
    if(scan.dma_allocated) {
        orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel), nullptr, nullptr);
        orvo_hal_dma_gpdma_reset(scan.dma_channel);
        orvo_hal_dma_free_gpdma_channel(scan.dma_channel);
        scan.dma_allocated = false;
    }
    orvo_hal_spi_tx_deinit();
    orvo_hal_timer_reset(OrvoHalTimer8);
    orvo_hal_timer_reset(OrvoHalTimer5);
    const GpioPin* const pins[] = {&gpio_front_display_scan_clk, &gpio_front_display_scan_sdi,
                                   &gpio_front_display_scan_latch, &gpio_front_display_gclk};
    for(const GpioPin* pin : pins) orvo_hal_gpio_init(pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        std::memcpy(scan.scan_order_table, front_display_scan_order_on, sizeof(scan.scan_order_table));
    } else {
        std::memset(scan.scan_order_table, kOutputsOff, sizeof(scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    orvo_hal_dma_gpdma_set_complete_interrupt(scan.dma_channel, true);
}

} // extern "C"
