// Row scan: SPI2 shifts the scan order table into the 595 chain from a circular DMA, TIM5 paces
// the lines and latches the shift registers, TIM8 makes the chips' grey-scale clock bursts. Frame
// transfers start at a fixed point of a scan pass (scan DMA end of pass, then TIM5 channel 1).
#include <cstring>

#include <core/check.h>
#include <orvo_hal_dma.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_interrupt.h>
#include <orvo_hal_resources.h>
#include <sim_gpdma.h>
#include <sim_led_chain.h>

#include "front_display_driver.h"
#include "front_display_driver_internal.h"

namespace {

constexpr uint8_t kOutputsOff = 0x20;
constexpr uint32_t kDmaPrioHigh = 2u << SIM_DMA_CCR_PRIO_SHIFT;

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
    const uintptr_t csr = sim_gpdma_read(ch, SimDmaCSR);
    sim_gpdma_write(ch, SimDmaCFCR, csr & 0x7F00u);
    if(!(csr & SIM_DMA_CSR_TCF)) return;
    // End of a pass: wait for TIM5's channel-1 compare, then start the frame
    sim_gpdma_write(ch, SimDmaCCR, sim_gpdma_read(ch, SimDmaCCR) & ~(uintptr_t)SIM_DMA_CCR_TCIE);
    sim_tim_write(SimTim5, SimTimSR, ~SIM_TIM_SR_CC1IF);
    sim_tim_write(SimTim5, SimTimDIER, sim_tim_read(SimTim5, SimTimDIER) | SIM_TIM_DIER_CC1IE);
}

void nvic_line(uint32_t line, bool enable, uint8_t priority) {
    sim_reg_write((SimReg)(SIM_NVIC_ICPR0 + line / 32), 1u << (line % 32));
    sim_reg_write((SimReg)(SIM_NVIC_IPR0 + line), (uint32_t)(priority & 0xFu) << 4);
    sim_reg_write((SimReg)((enable ? SIM_NVIC_ISER0 : SIM_NVIC_ICER0) + line / 32), 1u << (line % 32));
}

} // namespace

extern "C" {

const uint8_t front_display_scan_order_on[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

// TIM5 channel 1 compare: the frame's transfer starts here (highest priority, enabled on demand).
void TIM5_IRQHandler(void) {
    sim_tim_write(SimTim5, SimTimDIER, sim_tim_read(SimTim5, SimTimDIER) & ~SIM_TIM_DIER_CC1IE);
    sim_tim_write(SimTim5, SimTimSR, ~SIM_TIM_SR_CC1IF);
    front_display_driver_start_transfer_from_isr();
}

void front_display_scan_init(void) {
    std::memset(scan.scan_order_table, kOutputsOff, sizeof(scan.scan_order_table));

    orvo_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI2);
    orvo_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn3SPI2);
    orvo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn2TIM5);
    orvo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn3TIM8);

    // SPI2: master, 8-bit frames, baud prescaler 8 (MBR 2), transmit by DMA
    sim_spi2_write(SimSpi2CR1, 0);
    sim_spi2_write(SimSpi2CFG1, 7u | SIM_SPI2_CFG1_TXDMAEN | (2u << SIM_SPI2_CFG1_MBR_SHIFT));
    sim_spi2_write(SimSpi2CFG2, SIM_SPI2_CFG2_MASTER);
    sim_spi2_write(SimSpi2CR1, SIM_SPI2_CR1_SPE);
    sim_spi2_write(SimSpi2TXDR, kOutputsOff);

    // Circular DMA over the table into SPI2's transmit register
    if(!scan.dma_allocated) {
        orvo_check(orvo_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
        scan.dma_allocated = true;
        orvo_hal_interrupt_set_isr_ex(orvo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel), OrvoHalInterruptPriorityHighest, scan_dma_isr, nullptr);
    }
    const uint32_t ch = scan.dma_channel;
    scan.node[0] = (uintptr_t)scan.scan_order_table;
    scan.node[1] = FRONT_DISPLAY_SCAN_LINES;
    sim_gpdma_write(ch, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(ch, SimDmaCFCR, 0x7F00u);
    sim_gpdma_write(ch, SimDmaCTR1, SIM_DMA_CTR1_SINC);
    sim_gpdma_write(ch, SimDmaCTR2, SIM_SCAN_DMA_REQUEST);
    sim_gpdma_write(ch, SimDmaCBR1, FRONT_DISPLAY_SCAN_LINES);
    sim_gpdma_write(ch, SimDmaCSAR, (uintptr_t)scan.scan_order_table);
    sim_gpdma_write(ch, SimDmaCDAR, 0); // SPI2 TXDR
    sim_gpdma_write(ch, SimDmaCLBAR, (uintptr_t)scan.node);
    sim_gpdma_write(ch, SimDmaCLLR, SIM_DMA_CLLR_USA | SIM_DMA_CLLR_UB1 | ((uintptr_t)scan.node & 0xFFFCu));
    sim_gpdma_write(ch, SimDmaCCR, kDmaPrioHigh | SIM_DMA_CCR_EN);
    sim_spi2_write(SimSpi2CR1, SIM_SPI2_CR1_SPE | SIM_SPI2_CR1_CSTART);

    // TIM8: grey-scale clock, a burst of 138 periods of 8 MHz per trigger from TIM5
    sim_tim_write(SimTim8, SimTimCR1, 0);
    sim_tim_write(SimTim8, SimTimPSC, 9);
    sim_tim_write(SimTim8, SimTimARR, 1);
    sim_tim_write(SimTim8, SimTimRCR, 137);
    sim_tim_write(SimTim8, SimTimCCR4, 1);
    sim_tim_write(SimTim8, SimTimCCMR2, 6u << 12);           // channel 4: PWM mode 1
    sim_tim_write(SimTim8, SimTimCCER, 1u << 14);            // complementary output of channel 4
    sim_tim_write(SimTim8, SimTimSMCR, (6u << 0) | (3u << 4)); // trigger mode from TIM5's TRGO
    sim_tim_write(SimTim8, SimTimBDTR, SIM_TIM_BDTR_MOE);
    sim_tim_write(SimTim8, SimTimCR1, SIM_TIM_CR1_OPM);

    // TIM5: one scan line per 16 x 180 counts (18 us), latch pulses on channels 1 and 2
    sim_tim_write(SimTim5, SimTimCR1, 0);
    sim_tim_write(SimTim5, SimTimPSC, 15);
    sim_tim_write(SimTim5, SimTimARR, 179);
    sim_tim_write(SimTim5, SimTimCR2, 2u << 4);               // update event as trigger output
    sim_tim_write(SimTim5, SimTimCCMR1, (3u << 4) | (6u << 12)); // ch1 toggle, ch2 PWM mode 1
    sim_tim_write(SimTim5, SimTimCCR1, 170);
    sim_tim_write(SimTim5, SimTimCCR2, 176);
    sim_tim_write(SimTim5, SimTimCCER, (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5)); // both active low
    sim_tim_write(SimTim5, SimTimDIER, 0);
    nvic_line(SIM_TIM5_IRQ, true, 0);
}

void front_display_scan_start(void) {
    sim_tim_write(SimTim5, SimTimCR1, sim_tim_read(SimTim5, SimTimCR1) | SIM_TIM_CR1_CEN);
}

void front_display_scan_deinit(void) {
    nvic_line(SIM_TIM5_IRQ, false, 0);
    if(scan.dma_allocated) {
        orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel), nullptr, nullptr);
        sim_gpdma_write(scan.dma_channel, SimDmaCCR, SIM_DMA_CCR_RESET);
        orvo_hal_dma_free_gpdma_channel(scan.dma_channel);
        scan.dma_allocated = false;
    }
    sim_spi2_write(SimSpi2CR1, 0);
    for(uint32_t r = 0; r < SimTimRegCount; r++) {
        sim_tim_write(SimTim8, (SimTimReg)r, 0);
        sim_tim_write(SimTim5, (SimTimReg)r, 0);
    }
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
    const uint32_t ch = scan.dma_channel;
    sim_gpdma_write(ch, SimDmaCCR, sim_gpdma_read(ch, SimDmaCCR) | SIM_DMA_CCR_TCIE);
}

} // extern "C"
