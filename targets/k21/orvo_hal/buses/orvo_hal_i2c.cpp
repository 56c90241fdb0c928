/*
 * Runs I2C transfers on bus 1 by polling the controller's status flags, with no interrupts or DMA.
 * A caller acquires the handle, which locks the bus mutex, turns on the clock and then sets up
 * pins and controller; release undoes this in reverse. In between, the register helpers build on
 * the write and write-then-read calls, and these end in one routine that splits the data into
 * chunks and programs each one. The bus's current handle is the shared state that ties this
 * together: a transfer through a handle that is not current stops at a check. The early init must
 * run before the first acquire, because it creates the mutex.
 */
#include "orvo_hal_i2c.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/log.h>
#include <sim_i2c.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_resources.h"
#include "toolbox/timers.h"

#define TAG "OrvoHalI2c"

// The controller is one register block of the board model.
struct OrvoHalI2cRegs {
    int index;
};
static OrvoHalI2cRegs i2c1_regs = {1};
OrvoHalI2cRegs* const I2C1 = &i2c1_regs;

// Starts with no current handle. The callback does the bus-wide work (mutex, clock), while the
// handle's own callback does the pins and controller registers.
OrvoHalI2cBus orvo_hal_i2c_bus_1 = {I2C1, NULL, orvo_hal_i2c_bus_1_event};
OrvoMutex* orvo_hal_i2c_bus_1_mutex = NULL;
OrvoHalI2cBusHandle orvo_hal_i2c_handle_1 = {&orvo_hal_i2c_bus_1, orvo_hal_i2c_bus_handle_1_event};

namespace {

constexpr uint32_t kTiming = 0x10F02A89u; // fast mode at the 160 MHz kernel clock
// The controller's NBYTES field is 8 bits wide, so a longer transfer has to be cut into pieces.
constexpr size_t kMaxChunk = 255;

// Both accessors reach the one modelled controller; the register block pointer does not select
// anything.
uint32_t rd(OrvoHalI2cRegs*, SimI2cReg reg) {
    return sim_i2c1_read(reg);
}
void wr(OrvoHalI2cRegs*, SimI2cReg reg, uint32_t value) {
    sim_i2c1_write(reg, value);
}

// CCIPR1 I2C1SEL (bits 10-11): 0 = PCLK1
void select_pclk1() {
    sim_reg_modify(SIM_RCC_CCIPR1, 3u << 10, 0);
}

// Tells the byte loop to give up. STOPF without TC or TCR while bytes are still due means the
// controller has already ended the transfer, as after a NACK, so there is no point in waiting for
// the time-out.
bool expired_or_aborted(OrvoHalI2cRegs* i2c, PreciseTimer timer) {
    if(precise_timer_is_expired(timer)) return true;
    uint32_t isr = rd(i2c, SimI2cISR);
    return (isr & SIM_I2C_ISR_STOPF) && !(isr & (SIM_I2C_ISR_TC | SIM_I2C_ISR_TCR));
}

// Moves one chunk in either direction. Returns true when every byte moved and the chunk's end came.
bool transfer_chunk(OrvoHalI2cRegs* i2c, uint8_t* rx, const uint8_t* tx, size_t size, bool stop_end, PreciseTimer timer) {
    size_t done = 0;
    // Each pass moves at most one byte, when RXNE or TXIS says the data register is ready, and
    // otherwise polls again. A size of 0 skips the loop and only the end of the chunk is awaited.
    while(done < size) {
        if(expired_or_aborted(i2c, timer)) return false;
        uint32_t isr = rd(i2c, SimI2cISR);
        if(rx && (isr & SIM_I2C_ISR_RXNE)) {
            rx[done++] = (uint8_t)rd(i2c, SimI2cRXDR);
        } else if(tx && (isr & SIM_I2C_ISR_TXIS)) {
            wr(i2c, SimI2cTXDR, tx[done++]);
        }
    }
    // The end flag depends on how the chunk was programmed: STOPF with AUTOEND, TCR with RELOAD,
    // TC with neither.
    const uint32_t want = stop_end ? SIM_I2C_ISR_STOPF : (SIM_I2C_ISR_TC | SIM_I2C_ISR_TCR);
    for(;;) {
        uint32_t isr = rd(i2c, SimI2cISR);
        // NACK is tested before the end flag because a refused transfer also ends in a STOP, which
        // would otherwise pass for success. The time-out comes last, so a chunk that is already
        // complete still counts.
        if(isr & SIM_I2C_ISR_NACKF) return false;
        if(isr & want) return true;
        if(precise_timer_is_expired(timer)) return false;
    }
}

// The direction follows from rx alone: non-null means read. The handle must have been acquired.
// One timer is started here and covers the wait for the bus and all chunks, so a long transfer
// needs a time-out that fits its whole length.
bool transaction(OrvoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* rx, const uint8_t* tx,
                 size_t size, OrvoHalI2cBegin begin, OrvoHalI2cEnd end, uint32_t timeout_ms) {
    orvo_check(handle);
    orvo_check(handle->bus->current_handle == handle);
    OrvoHalI2cRegs* i2c = handle->bus->i2c;
    PreciseTimer timer = precise_timer_create(timeout_ms * 1000u);
    const bool read = rx != NULL;

    uint32_t start_bits = 0;
    if(begin == OrvoHalI2cBeginStart || begin == OrvoHalI2cBeginRestart) {
        start_bits = SIM_I2C_CR2_START | (read ? SIM_I2C_CR2_RD_WRN : 0);
        // A 10-bit read after a repeated START sends only the address header, since the preceding
        // write has already sent the full address.
        if(begin == OrvoHalI2cBeginRestart && read && ten_bit) start_bits |= SIM_I2C_CR2_HEAD10R;
    }

    bool ok = true;
    // Only a plain START waits for an idle bus. Before Restart or Resume the bus is still held by
    // the previous transaction, so waiting for BUSY to clear would just use up the time-out.
    if(begin == OrvoHalI2cBeginStart) {
        while(rd(i2c, SimI2cISR) & SIM_I2C_ISR_BUSY) {
            if(precise_timer_is_expired(timer)) {
                ok = false;
                break;
            }
        }
    }

    size_t offset = 0;
    bool first = true;
    // Splits 600 bytes into 255, 255 and 90. The first flag gives a call with size 0 one pass too,
    // so that it can still address the device.
    while(ok && (first || offset < size)) {
        const size_t left = size - offset;
        const bool last = left <= kMaxChunk;
        const size_t chunk = last ? left : kMaxChunk;
        // Every chunk but the last is programmed with RELOAD, which holds the bus without a STOP
        // until the next byte count is written. The end the caller asked for applies to the last
        // chunk only.
        const OrvoHalI2cEnd chunk_end = last ? end : OrvoHalI2cEndPause;
        uint32_t end_bits = 0;
        if(chunk_end == OrvoHalI2cEndStop) end_bits = SIM_I2C_CR2_AUTOEND;
        if(chunk_end == OrvoHalI2cEndPause) end_bits = SIM_I2C_CR2_RELOAD;

        // Clears every field that describes a transfer, so that a direction, RELOAD or AUTOEND
        // from the previous chunk or caller cannot carry over.
        const uint32_t keep =
            ~(SIM_I2C_CR2_SADD_MASK | SIM_I2C_CR2_RD_WRN | SIM_I2C_CR2_ADD10 | SIM_I2C_CR2_HEAD10R | SIM_I2C_CR2_START |
              SIM_I2C_CR2_STOP | SIM_I2C_CR2_NBYTES_MASK | SIM_I2C_CR2_RELOAD | SIM_I2C_CR2_AUTOEND);
        uint32_t cr2 = (rd(i2c, SimI2cCR2) & keep) | (address & SIM_I2C_CR2_SADD_MASK) |
                       (ten_bit ? SIM_I2C_CR2_ADD10 : 0) | ((uint32_t)chunk << SIM_I2C_CR2_NBYTES_SHIFT) | end_bits |
                       (first ? start_bits : 0);
        // The start bits carry the read direction only in a first chunk that has a START. Later
        // chunks and resumed reads must set it again, because the mask above has cleared it.
        if(!first || !start_bits) cr2 |= read ? SIM_I2C_CR2_RD_WRN : 0;
        // This one write starts the transfer or, after a RELOAD chunk, continues it, so address,
        // count and flags have to be complete in it.
        wr(i2c, SimI2cCR2, cr2);

        ok = transfer_chunk(i2c, rx ? rx + offset : NULL, tx ? tx + offset : NULL, chunk,
                            chunk_end == OrvoHalI2cEndStop, timer);
        offset += chunk;
        first = false;
        if(size == 0) break;
    }

    // The next transaction starts clean; a NACK is cleared with it
    wr(i2c, SimI2cICR, SIM_I2C_ISR_STOPF | SIM_I2C_ISR_NACKF);
    // Any failure comes through here, a NACK as well as a time-out.
    if(!ok && (rd(i2c, SimI2cCR1) & SIM_I2C_CR1_PE)) {
        // A transfer that timed out mid-way leaves the controller in it: a software reset (PE
        // cleared for a moment) drops the transfer so the next one can begin
        const uint32_t cr1 = rd(i2c, SimI2cCR1);
        // CR1 was read before PE drops, so the second write brings back the enable bit together
        // with the other settings.
        wr(i2c, SimI2cCR1, cr1 & ~SIM_I2C_CR1_PE);
        wr(i2c, SimI2cCR1, cr1);
    }
    return ok;
}

} // namespace

extern "C" void orvo_hal_i2c_bus_1_event(OrvoHalI2cBus* bus, OrvoHalI2cBusEvent event) {
    switch(event) {
    case OrvoHalI2cBusEventInit:
        orvo_hal_i2c_bus_1_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case OrvoHalI2cBusEventDeinit:
        orvo_mutex_free(orvo_hal_i2c_bus_1_mutex);
        orvo_hal_i2c_bus_1_mutex = NULL;
        break;
    case OrvoHalI2cBusEventLock:
        // The wait has no limit. A failed lock or unlock stops at the check and is not reported to
        // the caller.
        orvo_check(orvo_mutex_acquire(orvo_hal_i2c_bus_1_mutex, OrvoWaitForever) == OrvoStatusOk);
        break;
    case OrvoHalI2cBusEventUnlock:
        orvo_check(orvo_mutex_release(orvo_hal_i2c_bus_1_mutex) == OrvoStatusOk);
        break;
    case OrvoHalI2cBusEventActivate: {
        // The clock selection register also holds the choices of other peripherals, so its
        // read-modify-write must not be interrupted by another one.
        ORVO_CRITICAL_ENTER();
        orvo_hal_bus_enable(OrvoHalBusI2C1);
        select_pclk1();
        ORVO_CRITICAL_EXIT();
        break;
    }
    case OrvoHalI2cBusEventDeactivate:
        orvo_hal_bus_disable(OrvoHalBusI2C1);
        break;
    }
}

// Needs the bus clock on in both directions, which is why acquire calls it after the bus
// activation and release before the bus deactivation.
extern "C" void orvo_hal_i2c_bus_handle_1_event(OrvoHalI2cBusHandle* handle, OrvoHalI2cBusHandleEvent event) {
    OrvoHalI2cRegs* i2c = handle->bus->i2c;
    if(event == OrvoHalI2cBusHandleEventActivate) {
        orvo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        orvo_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        // The controller is disabled while timing and addresses are written, since the timing
        // register may change only with PE clear. PE is set as the last step.
        wr(i2c, SimI2cCR1, 0);
        wr(i2c, SimI2cTIMINGR, kTiming);
        // Own address 0 (7-bit), own address 1 disabled, no second own address
        wr(i2c, SimI2cOAR1, 0);
        wr(i2c, SimI2cOAR2, 0);
        // AUTOEND on, acknowledge
        wr(i2c, SimI2cCR2, SIM_I2C_CR2_AUTOEND);
        // Analog filter on, no digital filter, general call off, clock stretching on
        wr(i2c, SimI2cCR1, SIM_I2C_CR1_PE);
    } else {
        wr(i2c, SimI2cCR1, 0);
        // The output latches are set low before the pins go analog, so no high level is left in
        // them for a later output mode.
        orvo_hal_gpio_write(&gpio_i2c_sda, false);
        orvo_hal_gpio_write(&gpio_i2c_scl, false);
        orvo_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        orvo_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

extern "C" void orvo_hal_i2c_init_early(void) {
    orvo_hal_i2c_bus_1.callback(&orvo_hal_i2c_bus_1, OrvoHalI2cBusEventInit);
}

extern "C" void orvo_hal_i2c_deinit_early(void) {
    orvo_hal_i2c_bus_1.callback(&orvo_hal_i2c_bus_1, OrvoHalI2cBusEventDeinit);
}

extern "C" void orvo_hal_i2c_init(void) {
    ORVO_LOG_I(TAG, "Init OK");
}

// Lock first, then clock, then registers: the controller cannot be configured while its clock is
// gated.
extern "C" void orvo_hal_i2c_acquire(OrvoHalI2cBusHandle* handle) {
    orvo_check(handle);
    OrvoHalI2cBus* bus = handle->bus;
    bus->callback(bus, OrvoHalI2cBusEventLock);
    orvo_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    bus->callback(bus, OrvoHalI2cBusEventActivate);
    handle->callback(handle, OrvoHalI2cBusHandleEventActivate);
}

// The current handle is cleared while the mutex is still held. If the unlock came first, the next
// owner could find the old handle and fail the check in acquire.
extern "C" void orvo_hal_i2c_release(OrvoHalI2cBusHandle* handle) {
    orvo_check(handle);
    OrvoHalI2cBus* bus = handle->bus;
    orvo_check(bus->current_handle == handle);
    handle->callback(handle, OrvoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, OrvoHalI2cBusEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, OrvoHalI2cBusEventUnlock);
}

extern "C" bool orvo_hal_i2c_rx_ext(OrvoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                                    size_t size, OrvoHalI2cBegin begin, OrvoHalI2cEnd end, uint32_t timeout_ms) {
    orvo_check(data || size == 0);
    // Gives an empty read a non-null pointer, because transaction would take a null rx for a
    // write. The byte is never stored to, as the byte loop does not run for size 0.
    static uint8_t none;
    return transaction(handle, address, ten_bit, data ? data : &none, NULL, size, begin, end, timeout_ms);
}

extern "C" bool orvo_hal_i2c_tx_ext(OrvoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                                    size_t size, OrvoHalI2cBegin begin, OrvoHalI2cEnd end, uint32_t timeout_ms) {
    orvo_check(data || size == 0);
    static const uint8_t none = 0;
    return transaction(handle, address, ten_bit, NULL, data ? data : &none, size, begin, end, timeout_ms);
}

extern "C" bool orvo_hal_i2c_tx(OrvoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                                uint32_t timeout_ms) {
    // A zero time-out is refused here, and so also for the register writes that go through this
    // call.
    orvo_check(timeout_ms);
    return orvo_hal_i2c_tx_ext(handle, address, false, data, size, OrvoHalI2cBeginStart, OrvoHalI2cEndStop, timeout_ms);
}

// The two halves have separate timers, so a 50 ms time-out can take about 100 ms in all. If the
// write fails, the read is not started and rx_data stays as it was.
extern "C" bool orvo_hal_i2c_trx(OrvoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                                 uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms) {
    if(!orvo_hal_i2c_tx_ext(handle, address, false, tx_data, tx_size, OrvoHalI2cBeginStart, OrvoHalI2cEndStop,
                            timeout_ms)) {
        return false;
    }
    return orvo_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, OrvoHalI2cBeginStart, OrvoHalI2cEndStop,
                               timeout_ms);
}

extern "C" bool orvo_hal_i2c_read_reg_8(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                                        uint32_t timeout) {
    orvo_check(handle);
    return orvo_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

extern "C" bool orvo_hal_i2c_read_mem(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                                      size_t len, uint32_t timeout) {
    orvo_check(handle);
    return orvo_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

extern "C" bool orvo_hal_i2c_write_reg_8(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                                         uint32_t timeout) {
    orvo_check(handle);
    const uint8_t buffer[2] = {reg_addr, data};
    return orvo_hal_i2c_tx(handle, i2c_addr, buffer, sizeof(buffer), timeout);
}

extern "C" bool orvo_hal_i2c_write_reg_16(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                                          uint16_t data, uint32_t timeout) {
    orvo_check(handle);
    // High byte first: 0x1234 for register 0x20 goes out as 0x20, 0x12, 0x34.
    const uint8_t buffer[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)data};
    return orvo_hal_i2c_tx(handle, i2c_addr, buffer, sizeof(buffer), timeout);
}
