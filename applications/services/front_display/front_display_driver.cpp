// LED driver chain: frame encoding, gamma, chip configuration and the OCTOSPI1 stream by DMA.
#include "front_display_driver.h"

#include <cmath>
#include <cstring>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <orvo_hal_dma.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_interrupt.h>
#include <orvo_hal_octospi.h>
#include <orvo_hal_resources.h>

#include "front_display_driver_internal.h"

// Turns a frame into the two-line serial stream of the LED driver chain, data on one line and the
// latch signal LE on the other, and sends it by DMA. Initialisation writes registers and a black
// picture by polled transfers. After that a frame is encoded into the one shared buffer and the
// DMA loaded, but the scan timer's interrupt starts the transfer, in step with the row scan.
// Completions first count black start-up frames, then switch the outputs on, and from then on call
// the service's callback. The order is init, callback, scan start, driver start, then frames, one
// at a time.
#define TAG "FrontDisplayDrv"

FrontDisplayDriver front_display_driver;

namespace {

FrontDisplayDriver& drv = front_display_driver;

constexpr uint32_t kOspiPrescaler = 8; // kernel clock / 8
constexpr uint32_t kPolledTimeoutMs = 100; // a polled transfer takes under 3 ms
constexpr uint32_t kBusIdleTimeoutMs = 20;
constexpr uint32_t kOutputsOnCount = 10;
constexpr uint8_t kVsyncByte = 0xA8; // LE high for 3 clocks, then one clock low
constexpr uint8_t kDmaPrioHigh = 2;

const GpioPin* const stream_pins[] = {
    &gpio_front_display_sdi_ospi_d0,
    &gpio_front_display_le_ospi_d1,
    &gpio_front_display_dclk_ospi_clk,
};

// Only prepares the channel; dma_go starts it. All transfers read from `spi_buf`, so it must not
// change until the current one ends.
void dma_load(uint32_t length, bool with_interrupt) {
    OrvoHalGpdmaTransfer transfer = {};
    transfer.request = ORVO_HAL_DMA_REQUEST_OCTOSPI1;
    transfer.source = drv.spi_buf;
    transfer.length = length;
    transfer.priority = kDmaPrioHigh;
    transfer.complete_interrupt = with_interrupt;
    orvo_hal_dma_gpdma_setup(drv.dma_channel, &transfer);
}

// Starts the loaded channel and the bus transfer of `length` bytes.
void dma_go(uint32_t length) {
    // The channel is ready before the bus begins to ask for data.
    orvo_hal_dma_gpdma_enable(drv.dma_channel);
    orvo_hal_octospi_start_dma_write(length);
}

// Checks once per millisecond; a limit of 20 allows 20 delays before it gives up.
bool wait_bus_idle(uint32_t timeout_ms) {
    for(uint32_t waited = 0; orvo_hal_octospi_is_busy(); waited++) {
        if(waited >= timeout_ms) return false;
        orvo_delay_ms(1);
    }
    return true;
}

// Initialisation transfers: started at once and polled to completion.
bool send_polled(uint32_t length) {
    // No completion interrupt here, so dma_isr does not count these transfers as start-up frames.
    dma_load(length, false);
    dma_go(length);
    for(uint32_t waited = 0; !orvo_hal_octospi_is_transfer_complete(); waited++) {
        if(waited >= kPolledTimeoutMs) {
            ORVO_LOG_E(TAG, "Transfer of %lu bytes did not complete", (unsigned long)length);
            return false;
        }
        orvo_delay_ms(1);
    }
    // Left set, the flags would make the next polled transfer look finished at once.
    orvo_hal_octospi_clear_transfer_complete();
    orvo_hal_dma_gpdma_clear_flags(drv.dma_channel);
    return true;
}

void led_driver_write_reg(LedDriverCommand cmd, const uint16_t values[3]) {
    led_driver_build_reg_write(drv.spi_buf, cmd, values);
    send_polled(FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE);
}

void front_display_driver_send_init() {
    static const struct {
        LedDriverCommand cmd;
        uint16_t values[3];
    } writes[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
        {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
        {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    for(const auto& w : writes) led_driver_write_reg(w.cmd, w.values);
}

void front_display_driver_send_buffer() {
    // The transfer itself starts from the scan timer's interrupt
    dma_load(FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE, true);
    // Comes after the load, because the interrupt it allows goes straight on to enable the
    // channel.
    front_display_scan_data_sync_enable();
}

// Completions 1 to 10 after an init only count. The 11th switches the scan outputs on, so the
// matrix stays dark until black has gone through the chain. From the 12th on each one calls the
// callback, still in interrupt context.
void dma_isr(void* context) {
    (void)context;
    const uint32_t ch = drv.dma_channel;
    if(!orvo_hal_dma_gpdma_take_complete(ch)) return;
    // One interrupt per loaded frame; the next dma_load switches it on again.
    orvo_hal_dma_gpdma_set_complete_interrupt(ch, false);
    orvo_hal_octospi_clear_transfer_complete();
    if(drv.refresh_count < kOutputsOnCount) {
        // Pairs with the acquire load in front_display_driver_start, which waits for this count.
        __atomic_store_n(&drv.refresh_count, drv.refresh_count + 1, __ATOMIC_RELEASE);
    } else if(drv.refresh_count == kOutputsOnCount) {
        front_display_scan_output_enable(true);
        __atomic_store_n(&drv.refresh_count, drv.refresh_count + 1, __ATOMIC_RELEASE);
    } else if(drv.load_done_callback) {
        drv.load_done_callback(drv.callback_context);
    }
}

void ospi_setup() {
    for(const GpioPin* pin : stream_pins) {
        orvo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10OCTOSPI1);
    }
    // Indirect write mode, data only on two lines, DMA requests on
    orvo_hal_octospi_init(kOspiPrescaler, OrvoHalOctospiLines2);

    // A repeated init without a deinit keeps its channel instead of taking a second one. Having no
    // free channel stops the system.
    if(!drv.dma_allocated) {
        orvo_check(orvo_hal_dma_allocate_gpdma_channel(&drv.dma_channel));
        drv.dma_allocated = true;
        orvo_hal_interrupt_set_isr_ex(orvo_hal_dma_get_gpdma_interrupt_id(drv.dma_channel),
                                      OrvoHalInterruptPriorityHighest, dma_isr, nullptr);
    }
}

} // namespace

// ---- Encoders -----------------------------------------------------------------------------------

extern "C" {

// Indexed by four data bits and giving one stream byte; the encoders add LE in the odd bits, 1, 3,
// 5 and 7.
const uint8_t front_display_interleave_lut[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55,
};

// Maps stream position to frame pixel. Three positions in a row belong to the same column in each
// 24-pixel third of a row, the right third first: t = 0, 1, 2 give x = 48, 24, 0 on row 15, so
// indexes 1128, 1104 and 1080. Each further three move to the next of 16 rows, counted 15 down to
// 8 and then 0 to 7, and after 48 positions the column moves on by one.
void front_display_index_lut_generate(uint16_t index_lut[FRONT_DISPLAY_DRIVER_PIXELS]) {
    for(uint32_t t = 0; t < FRONT_DISPLAY_DRIVER_PIXELS; t++) {
        const uint32_t c = t / 48, r = (t / 3) % 16, j = t % 3;
        const uint32_t x = c + (2 - j) * 24;
        const uint32_t y = r >= 8 ? r - 8 : 15 - r;
        index_lut[t] = (uint16_t)(y * 72 + x);
    }
}

// Rises linearly from 2.5 at brightness 0 to 2.8 at 100; 50 gives 2.65.
float front_display_gamma_adjust_for_brightness(uint8_t brightness) {
    const uint32_t b = brightness > 100 ? 100 : brightness;
    return (float)b * (2.8f - 2.5f) / 100.0f + 2.5f;
}

void front_display_gamma_lut_generate(uint16_t gamma_lut[256], uint8_t brightness) {
    // Zero needs no curve: the whole table is dark.
    if(brightness == 0) {
        std::memset(gamma_lut, 0, 256 * sizeof(uint16_t));
        return;
    }
    const uint32_t b = brightness > 100 ? 100 : brightness;
    const float g = front_display_gamma_adjust_for_brightness((uint8_t)b);
    const float scale = (float)b * 65535.0f / 100.0f;
    for(uint32_t i = 0; i < 256; i++) {
        // Rounding up keeps the faintest non-zero input at 1 or more, while input 0 stays 0. At
        // brightness 50, input 255 gives 32767.5 and so 32768.
        const float v = std::ceil(scale * std::pow((float)i / 255.0f, g));
        gamma_lut[i] = v >= 65535.0f ? 65535u : (uint16_t)v;
    }
}

// The highest four bits go first. LE is set backwards from the word's last clock: with 5 clocks,
// the last byte gets all four of its LE bits and the byte before it gets bit 1. More than 16
// clocks are cut to the word.
void led_driver_encode_word(uint8_t out[4], uint16_t value, uint32_t le_clocks) {
    for(uint32_t i = 0; i < 4; i++) out[i] = front_display_interleave_lut[(value >> (12 - 4 * i)) & 0xFu];
    for(uint32_t k = 0; k < le_clocks && k < 16; k++) out[3 - k / 4] |= (uint8_t)(1u << (1 + 2 * (k % 4)));
}

// One word of zeros with the preactive clocks, then the three values sent three times over,
// `values[2]` first in each round: 4 + 9 * 4 = 40 bytes.
void led_driver_build_reg_write(uint8_t out[FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE], LedDriverCommand cmd,
                                const uint16_t values[3]) {
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    uint8_t* p = out + 4;
    for(uint32_t round = 0; round < 3; round++) {
        for(int v = 2; v >= 0; v--, p += 4) led_driver_encode_word(p, values[v], 0);
    }
    // The command's LE clocks close the last word (and would spill into the words before it)
    for(uint32_t k = 0; k < cmd; k++) {
        out[FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE - 1 - k / 4] |= (uint8_t)(1u << (1 + 2 * (k % 4)));
    }
}

// Writes 12 bytes per pixel: three colours of 16 bits, with four bits in each byte. Brightness
// enters here through the gamma table.
void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut) {
    uint8_t* p = out;
    for(uint32_t t = 0; t < FRONT_DISPLAY_DRIVER_PIXELS; t++) {
        const uint8_t* px = frame + 3u * index_lut[t];
        // A shortcut for black; it gives the same zeros as the tables would and also clears LE
        // bits left from the previous frame.
        if((px[0] | px[1] | px[2]) == 0) {
            std::memset(p, 0, 12);
        } else {
            for(uint32_t c = 0; c < 3; c++) {
                const uint16_t v = gamma_lut[px[c]];
                p[4 * c + 0] = front_display_interleave_lut[v >> 12];
                p[4 * c + 1] = front_display_interleave_lut[(v >> 8) & 0xFu];
                p[4 * c + 2] = front_display_interleave_lut[(v >> 4) & 0xFu];
                p[4 * c + 3] = front_display_interleave_lut[v & 0xFu];
            }
        }
        p += 12;
        // `p` has already moved on, so p[-1] is the last byte of the third pixel in the group, 36
        // bytes after the previous mark.
        if(t % 3 == 2) p[-1] |= 0x02; // DataLatch: LE on the latch's last clock
    }
}

// ---- Driver -------------------------------------------------------------------------------------

void front_display_driver_init(uint8_t brightness) {
    const bool allocated = drv.dma_allocated;
    const uint32_t channel = drv.dma_channel;
    // Clears both start-up counters, so each init repeats the dark start, and also the callback,
    // which must therefore be set after this call. Only the DMA channel is carried over.
    std::memset(&drv, 0, sizeof(drv));
    drv.dma_allocated = allocated;
    drv.dma_channel = channel;
    front_display_index_lut_generate(drv.index_lut);
    front_display_gamma_lut_generate(drv.gamma_lut, brightness);
    ospi_setup();
    front_display_driver_send_init();
    std::memset(drv.spi_buf, 0, sizeof(drv.spi_buf));
    // A black picture with the same LE marks as an encoded frame, sent before the scan runs.
    for(uint32_t k = 0; k < FRONT_DISPLAY_DRIVER_LATCHES; k++) {
        drv.spi_buf[k * FRONT_DISPLAY_DRIVER_LATCH_BYTES + FRONT_DISPLAY_DRIVER_LATCH_BYTES - 1] = 0x02;
    }
    send_polled(FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE);
}

// Needs the running scan: its timer interrupt starts the transfers, and without completions this
// loop would not end.
void front_display_driver_start(void) {
    static const uint8_t black[FRONT_DISPLAY_DRIVER_PIXELS * 3] = {};
    led_driver_encode_buffer(drv.spi_buf, black, drv.gamma_lut, drv.index_lut);
    for(;;) {
        // The previous black frame has normally finished long before (a transfer takes < 3.5 ms)
        if(!wait_bus_idle(kBusIdleTimeoutMs)) ORVO_LOG_W(TAG, "Stream still busy");
        front_display_driver_send_buffer();
        // written by the stream interrupt
        if(__atomic_load_n(&drv.refresh_count, __ATOMIC_ACQUIRE) >= kOutputsOnCount) break;
        orvo_delay_ms(5);
    }
}

// Overwrites the stream buffer, so the previous frame must have reported done. The frame itself is
// read only during this call, and the caller may change it while the transfer runs.
void front_display_driver_send_frame(const uint8_t* frame) {
    orvo_check(frame);
    led_driver_encode_buffer(drv.spi_buf, frame, drv.gamma_lut, drv.index_lut);
    front_display_driver_send_buffer();
}

// Affects only frames encoded later; one already in the buffer keeps its brightness.
void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(drv.gamma_lut, brightness);
}

// The callback runs in the DMA interrupt, so it must be short and must not wait.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    drv.load_done_callback = callback;
    drv.callback_context = context;
}

void front_display_driver_deinit(void) {
    if(drv.dma_allocated) {
        // The handler goes first, so no completion can reach the callback while the channel is
        // reset and given back.
        orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(drv.dma_channel), nullptr, nullptr);
        orvo_hal_dma_gpdma_reset(drv.dma_channel);
        orvo_hal_dma_free_gpdma_channel(drv.dma_channel);
        drv.dma_allocated = false;
    }
    orvo_hal_octospi_deinit();
    for(const GpioPin* pin : stream_pins) orvo_hal_gpio_init(pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

// Relies on front_display_driver_send_buffer having loaded the channel with this same length. The
// first ten transfers after an init are preceded by the sync byte, later ones are not.
void front_display_driver_start_transfer_from_isr(void) {
    if(drv.vsync_count < kOutputsOnCount) {
        orvo_hal_octospi_write_byte(kVsyncByte);
        drv.vsync_count = drv.vsync_count + 1;
    }
    dma_go(FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE);
}

} // extern "C"
