/*
 * Plays a sample buffer in a loop through SAI1, with the DMA feeding the block and the interrupt
 * telling the callback which half can be refilled. All state sits in one static object, part of
 * which the DMA itself reads as its reload node. Initialisation leaves the block switched off; a
 * buffer must be set before playback starts, while the callback is optional. Starting arms the DMA
 * and then the block, and stopping goes the other way round. The amplifier is switched separately
 * and borrows the audio pins for a moment.
 */
#include "orvo_hal_sai.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <sim_gpdma.h>
#include <sim_sai.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_clock.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_resources.h"

#define TAG "OrvoHalSAI"

namespace {

OrvoHalSai sai = {};
// Set once a channel has been allocated, so that a repeated init knows there is one to free.
bool dma_ready = false;

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kMaxMckdiv = 63;
constexpr uintptr_t kCtr2Dreq = 1u << 10;
constexpr uintptr_t kPrioHigh = 3u << SIM_DMA_CCR_PRIO_SHIFT;
// Half a bit clock for the hand-driven silence: 44 us per bit.
constexpr uint32_t kBitHalfUs = 22;

// Bounds the register polls by a number of rounds, not by a timer, so they also end with
// interrupts masked. At 160 MHz this gives 22857 * 4 = 91428 rounds.
uint32_t poll_limit() {
    return orvo_hal_clock_get_core_clock() / 7000u * 4u;
}

// Moves all three audio lines together between SAI1 and plain outputs, so the block never drives
// only part of the bus.
void pins(OrvoHalSaiPinDriver driver) {
    const GpioPin* list[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};
    for(const GpioPin* pin : list) {
        if(driver == OrvoHalSaiPinDriverPeripheral) {
            orvo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn13SAI1);
        } else {
            orvo_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh);
        }
    }
}

void configure_block() {
    const uint32_t kernel = orvo_hal_clock_get_freq(OrvoHalClockHwSAI1);
    // Master clock divider with one decimal, rounded up on a last digit of 9
    const uint32_t q = (uint32_t)((uint64_t)kernel * 10u / (kSampleRate * 256u));
    // A 45 MHz kernel clock gives q = 39, which rounds up to a divider of 4 and a real rate of
    // 43945 Hz, about 0.35% low. With q = 38 the divider would be 3.
    uint32_t mckdiv = q / 10u + ((q % 10u) == 9u ? 1u : 0u);
    const uint32_t real = kernel / (mckdiv * 256u);
    ORVO_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)real);
    ORVO_LOG_I(TAG, "error: %.2f%%", ((double)real - kSampleRate) * 100.0 / kSampleRate);
    orvo_check(mckdiv <= kMaxMckdiv);

    sim_sai_write(SimSaiGCR, 0);
    // Master transmitter, free protocol, 16-bit, data and FS change on the falling SCK edge,
    // asynchronous, mono, no NODIV / oversampling / MCLK output
    sim_sai_write(SimSaiACR1,
                  SIM_SAI_ACR1_DS_16 | SIM_SAI_ACR1_CKSTR | SIM_SAI_ACR1_MONO | (mckdiv << SIM_SAI_ACR1_MCKDIV_SHIFT));
    // FIFO threshold empty, no companding
    sim_sai_write(SimSaiACR2, 0);
    // 32-bit frame, FS active for 16 bits, FS marks the channel, active low, one bit early
    sim_sai_write(SimSaiAFRCR,
                  (32u - 1u) | ((16u - 1u) << SIM_SAI_AFRCR_FSALL_SHIFT) | SIM_SAI_AFRCR_FSDEF | SIM_SAI_AFRCR_FSOFF);
    // Two 16-bit slots, first-bit offset 0, all slots enabled
    sim_sai_write(SimSaiASLOTR, SIM_SAI_ASLOTR_SLOTSZ_16 | ((2u - 1u) << SIM_SAI_ASLOTR_NBSLOT_SHIFT) |
                                    (0xFFFFu << SIM_SAI_ASLOTR_SLOTEN_SHIFT));
    // This function writes whole registers, ACR1 included, so it clears SAIEN and DMAEN; init sets
    // DMAEN only afterwards.
    sim_sai_write(SimSaiPDMCR, 0);
}

void dma_setup() {
    orvo_check(orvo_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    const uint32_t ch = sai.dma_channel;
    sim_gpdma_write(ch, SimDmaCCR, SIM_DMA_CCR_RESET);
    // Half and complete drive the callback, the other four report errors. The suspend interrupt is
    // not enabled, which is why dma_stop polls for that flag.
    sim_gpdma_write(ch, SimDmaCCR,
                    SIM_DMA_CCR_TCIE | SIM_DMA_CCR_HTIE | SIM_DMA_CCR_TOIE | SIM_DMA_CCR_USEIE | SIM_DMA_CCR_ULEIE |
                        SIM_DMA_CCR_DTEIE);
    orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(ch), orvo_hal_sai_isr, NULL);
    dma_ready = true;
}

// Programs the channel from the stored buffer and enables it. The channel must be idle, so two
// starts without a stop between them end in the check below.
void dma_start() {
    orvo_check(sai.dma_data_ptr != 0);
    const uint32_t ch = sai.dma_channel;
    orvo_check(!(sim_gpdma_read(ch, SimDmaCCR) & SIM_DMA_CCR_EN));
    // Memory (half-words, incremented, bursts of 8) to the block's data register (half-words)
    sim_gpdma_write(ch, SimDmaCTR1,
                    SIM_DMA_CTR1_SDW_HALF | SIM_DMA_CTR1_SINC | (7u << SIM_DMA_CTR1_SBL_SHIFT) | SIM_DMA_CTR1_DDW_HALF);
    sim_gpdma_write(ch, SimDmaCTR2, SIM_SAI_DMA_REQUEST | kCtr2Dreq);
    // Counted in bytes, and written only here: the node reloads just the source address, so a new
    // buffer size takes effect at the next start.
    sim_gpdma_write(ch, SimDmaCBR1, sai.dma_data_size);
    sim_gpdma_write(ch, SimDmaCSAR, sai.dma_data_ptr);
    sim_gpdma_write(ch, SimDmaCDAR, 0);
    // The node (source, size) restarts the channel at the buffer start after every block
    sim_gpdma_write(ch, SimDmaCLBAR, (uintptr_t)&sai.dma_data_ptr);
    // The link register takes the low 16 bits of the node's address, word aligned: a node at
    // 0x20001234 gives 0x1234, and CLBAR supplies the upper half. The link is not itself reloaded,
    // so it keeps pointing at the same node and the transfer loops until it is stopped.
    sim_gpdma_write(ch, SimDmaCLLR, SIM_DMA_CLLR_USA | ((uintptr_t)&sai.dma_data_ptr & 0xFFFCu));
    // Reading CCR back keeps the interrupt enables from dma_setup. EN goes in with the last write,
    // once every other register holds its value.
    sim_gpdma_write(ch, SimDmaCCR,
                    (sim_gpdma_read(ch, SimDmaCCR) & ~(uintptr_t)(3u << SIM_DMA_CCR_PRIO_SHIFT)) | kPrioHigh |
                        SIM_DMA_CCR_EN);
}

// Suspends the channel before resetting it, so that a burst under way can finish. An idle channel
// counts as success. On a time-out the reset is still issued, but the result is false and
// orvo_hal_sai_stop treats that as fatal.
bool dma_stop() {
    const uint32_t ch = sai.dma_channel;
    if(!(sim_gpdma_read(ch, SimDmaCCR) & SIM_DMA_CCR_EN)) return true;
    sim_gpdma_write(ch, SimDmaCCR, sim_gpdma_read(ch, SimDmaCCR) | SIM_DMA_CCR_SUSP);
    bool suspended = false;
    for(uint32_t i = 0; i < poll_limit(); i++) {
        if(sim_gpdma_read(ch, SimDmaCSR) & SIM_DMA_CSR_SUSPF) {
            suspended = true;
            break;
        }
    }
    sim_gpdma_write(ch, SimDmaCCR, sim_gpdma_read(ch, SimDmaCCR) | SIM_DMA_CCR_RESET);
    return suspended;
}

// Clocks out zero bits by hand: SD stays low while FS changes level every 16 bits, starting low.
// That is 8 * 16 * 44 us, about 5.6 ms, which the caller spends in a critical section. The pins go
// back to SAI1 at the end, and playback depends on that.
void manual_clock_silence() {
    pins(OrvoHalSaiPinDriverManual);
    orvo_hal_gpio_write(&gpio_i2s_sd, false);
    for(uint32_t word = 0; word < 8; word++) {
        orvo_hal_gpio_write(&gpio_i2s_fs, (word & 1u) != 0);
        for(uint32_t bit = 0; bit < 16; bit++) {
            orvo_hal_gpio_write(&gpio_i2s_sck, true);
            orvo_delay_us(kBitHalfUs);
            orvo_hal_gpio_write(&gpio_i2s_sck, false);
            orvo_delay_us(kBitHalfUs);
        }
    }
    pins(OrvoHalSaiPinDriverPeripheral);
}

} // namespace

extern "C" bool orvo_hal_sai_enable(void) {
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) | SIM_SAI_ACR1_SAIEN);
    for(uint32_t i = 0; i < poll_limit(); i++) {
        if(sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN) return true;
    }
    return false;
}

// The block finishes its current frame before SAIEN reads back as zero, hence the poll. Its
// configuration may only be changed after that.
extern "C" bool orvo_hal_sai_disable(void) {
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) & ~SIM_SAI_ACR1_SAIEN);
    for(uint32_t i = 0; i < poll_limit(); i++) {
        if(!(sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN)) return true;
    }
    return false;
}

extern "C" bool orvo_hal_sai_init(void) {
    // SAI1 kernel clock from PLL1 P
    sim_reg_modify(SIM_RCC_CCIPR2, SIM_RCC_CCIPR2_SAI1SEL_MASK, SIM_RCC_SAI1SEL_PLL1P << SIM_RCC_CCIPR2_SAI1SEL_SHIFT);
    // SAI1 is on an APB bus, where enabling an already enabled peripheral fails a check, so a
    // second init has to test first.
    if(!orvo_hal_bus_is_enabled(OrvoHalBusSAI1)) orvo_hal_bus_enable(OrvoHalBusSAI1);
    pins(OrvoHalSaiPinDriverPeripheral);
    // The amplifier object is allocated once and kept across later inits.
    if(!sai.ns4168) sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);
    // The block may still be running from an earlier init. Without a confirmed stop, neither its
    // registers nor the DMA channel are touched.
    if(!orvo_hal_sai_disable()) {
        ORVO_LOG_E(TAG, "orvo_hal_sai_disable failed");
        return false;
    }
    configure_block();
    // A second initialisation (the board brought up again) starts from a fresh channel
    if(dma_ready) orvo_hal_dma_free_gpdma_channel(sai.dma_channel);
    dma_setup();
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) | SIM_SAI_ACR1_DMAEN);
    ORVO_LOG_I(TAG, "orvo_hal_sai_init done");
    return true;
}

// Stores only the address, so the buffer must outlive playback. A depth of 1024 samples becomes
// 2048 bytes, with the half-transfer event after the first 1024.
extern "C" void orvo_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth) {
    orvo_check(buffer);
    orvo_check(depth);
    sai.dma_data_ptr = (uintptr_t)buffer;
    sai.dma_data_size = (uintptr_t)depth * 2u;
}

extern "C" void orvo_hal_sai_set_callback(OrvoHalSaiCallback callback, void* context) {
    sai.callback = callback;
    sai.callback_context = context;
}

extern "C" void orvo_hal_sai_start(void) {
    ORVO_CRITICAL_ENTER();
    // The DMA is ready before the block starts asking for data; otherwise the first frames would
    // find an empty FIFO.
    dma_start();
    orvo_hal_sai_enable();
    orvo_check(sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_sai_stop(void) {
    ORVO_CRITICAL_ENTER();
    // The block stops first, so it raises no more requests while the channel is being suspended.
    orvo_check(orvo_hal_sai_disable());
    orvo_check(dma_stop());
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_sai_enable_amplifier(void) {
    orvo_check(sai.ns4168);
    {
        ORVO_CRITICAL_ENTER();
        // An interrupt in the middle of the pulses would stretch them, so they are sent inside the
        // critical section.
        ns4168_power_on_pulses(sai.ns4168, Ns4168Hpf_65Hz);
        ORVO_CRITICAL_EXIT();
    }
    // The amplifier's settle time is a plain wait: interrupts keep running meanwhile
    orvo_delay_ms(NS4168_SETTLE_MS);
    ORVO_CRITICAL_ENTER();
    manual_clock_silence();
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_sai_disable_amplifier(void) {
    orvo_check(sai.ns4168);
    ORVO_CRITICAL_ENTER();
    ns4168_power_off(sai.ns4168);
    ORVO_CRITICAL_EXIT();
}

// Works from one snapshot of the flags and clears each before acting on it, so an event raised
// during the callback stays pending for the next interrupt. If both halves are flagged at once,
// the complete event is delivered before the half event. Error flags halt the system.
extern "C" void orvo_hal_sai_isr(void* context) {
    (void)context;
    const uint32_t ch = sai.dma_channel;
    const uintptr_t csr = sim_gpdma_read(ch, SimDmaCSR);
    if(csr & SIM_DMA_CSR_TCF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_TCF);
        if(sai.callback) sai.callback(OrvoHalSaiEventTransferComplete, sai.callback_context);
    }
    if(csr & SIM_DMA_CSR_HTF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_HTF);
        if(sai.callback) sai.callback(OrvoHalSaiEventHalfTransfer, sai.callback_context);
    }
    if(csr & SIM_DMA_CSR_TOF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_TOF);
        orvo_crash("SAI DMA trigger overrun");
    }
    if(csr & SIM_DMA_CSR_USEF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_USEF);
        orvo_crash("SAI DMA user setting error Hi");
    }
    if(csr & SIM_DMA_CSR_ULEF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_ULEF);
        orvo_crash("SAI DMA user setting error Lo");
    }
    if(csr & SIM_DMA_CSR_DTEF) {
        sim_gpdma_write(ch, SimDmaCFCR, SIM_DMA_CSR_DTEF);
        orvo_crash("SAI DMA data transfer error");
    }
}
