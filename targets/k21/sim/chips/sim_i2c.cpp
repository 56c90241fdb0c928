/*
 * Runs an I2C controller as a state machine driven by register accesses, passing bytes to the
 * device models attached by address. A START written to CR2 selects a device, then TXDR writes or
 * RXDR reads move one byte each and count down NBYTES. At zero the transfer reloads, stops by
 * itself or waits for software, and the flags in ISR tell the driver which. Each START opens a
 * trace entry that the following bytes fill in. All entry points share one bus object and its
 * lock, which stays held during device callbacks.
 */
#include "sim_i2c.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>

namespace {

struct I2cBus {
    // Recursive, so a device callback that calls a bus function on the same thread does not
    // deadlock.
    std::recursive_mutex lock;
    std::array<uint32_t, SimI2cRegCount> regs{};
    // Keyed by the address as it stands in CR2, with bit 0 clear, such as 0xD6. The devices are
    // not owned.
    std::map<uint8_t, SimI2cDevice*> devices;
    std::map<uint8_t, bool> absent;
    // The latest transactions, oldest first: the bus runs for the device's whole life
    std::deque<SimI2cTransaction> trace;

    bool stuck = false;
    bool stalled = false;

    // Transaction state
    bool active = false; // between START and STOP
    SimI2cDevice* device = nullptr; // addressed device (NULL when the address was NACKed)
    bool reading = false;
    uint32_t remaining = 0; // bytes left of the current NBYTES
    bool rx_full = false;
    uint8_t rx = 0;
};

I2cBus& bus() {
    static I2cBus b;
    return b;
}

uint32_t& reg(I2cBus& b, SimI2cReg r) {
    return b.regs[r];
}

void set_isr(I2cBus& b, uint32_t bits) {
    b.regs[SimI2cISR] |= bits;
}
void clear_isr(I2cBus& b, uint32_t bits) {
    b.regs[SimI2cISR] &= ~bits;
}

void do_stop(I2cBus& b) {
    // The device hears of the STOP before the pointer to it is dropped.
    if(b.device) b.device->stop();
    if(!b.trace.empty() && b.active) b.trace.back().stopped = true;
    b.active = false;
    b.device = nullptr;
    b.remaining = 0;
    b.rx_full = false;
    clear_isr(b, SIM_I2C_ISR_TXIS | SIM_I2C_ISR_RXNE | SIM_I2C_ISR_TC | SIM_I2C_ISR_TCR);
    // While the bus is held from outside, BUSY outlives the transfer.
    if(!b.stuck) clear_isr(b, SIM_I2C_ISR_BUSY);
    set_isr(b, SIM_I2C_ISR_STOPF);
}

void nack(I2cBus& b) {
    // The trace entry is marked first, then do_stop ends the transfer, so a driver finds both
    // NACKF and STOPF set.
    if(!b.trace.empty()) b.trace.back().acked = false;
    set_isr(b, SIM_I2C_ISR_NACKF);
    // The controller sends a STOP after a NACK in master mode
    do_stop(b);
}

// The next byte of a read moves into RXDR
void fetch(I2cBus& b) {
    // One byte is held at a time; fetching again before RXDR is read would overwrite it and move
    // the device's pointer on.
    if(b.stalled || !b.device || b.remaining == 0 || b.rx_full) return;
    b.rx = b.device->read();
    b.rx_full = true;
    // Bytes enter the trace when fetched, so one the driver has not read yet is already listed.
    if(!b.trace.empty()) b.trace.back().data.push_back(b.rx);
    set_isr(b, SIM_I2C_ISR_RXNE);
}

// The current NBYTES are done: reload, software end or automatic STOP
void chunk_done(I2cBus& b) {
    uint32_t cr2 = reg(b, SimI2cCR2);
    // RELOAD takes priority over AUTOEND. For a 20-byte write split 16 + 4, the first 16 end in
    // TCR, and the last 4, written with AUTOEND and without RELOAD, end in a STOP.
    if(cr2 & SIM_I2C_CR2_RELOAD) {
        set_isr(b, SIM_I2C_ISR_TCR);
    } else if(cr2 & SIM_I2C_CR2_AUTOEND) {
        do_stop(b);
    } else {
        set_isr(b, SIM_I2C_ISR_TC);
    }
}

void begin_bytes(I2cBus& b) {
    clear_isr(b, SIM_I2C_ISR_TC | SIM_I2C_ISR_TCR);
    b.remaining = (reg(b, SimI2cCR2) & SIM_I2C_CR2_NBYTES_MASK) >> SIM_I2C_CR2_NBYTES_SHIFT;
    if(!b.trace.empty()) b.trace.back().chunks.push_back(b.remaining);
    // A zero length completes right after the address, which lets a driver probe for a device
    // without moving data.
    if(b.remaining == 0) {
        chunk_done(b);
        return;
    }
    // With the clock stalled neither TXIS nor RXNE appears, so the driver sees a transfer that
    // makes no progress.
    if(b.stalled) return;
    if(b.reading) {
        fetch(b);
    } else {
        set_isr(b, SIM_I2C_ISR_TXIS);
    }
}

void start(I2cBus& b, uint32_t cr2) {
    // The START bit stays set in CR2 here, so the driver sees its request still pending.
    if(b.stuck && !b.active) return; // someone else holds the bus: no START goes out
    // A START during a transfer is a repeated one. The device gets no stop call in between, so the
    // register pointer written just before a read survives.
    const bool restart = b.active;
    const bool ten_bit = (cr2 & SIM_I2C_CR2_ADD10) != 0;
    const uint8_t address = (uint8_t)(cr2 & 0xFEu);
    b.reading = (cr2 & SIM_I2C_CR2_RD_WRN) != 0;
    b.active = true;
    b.rx_full = false;
    clear_isr(b, SIM_I2C_ISR_TC | SIM_I2C_ISR_TCR | SIM_I2C_ISR_TXIS | SIM_I2C_ISR_RXNE);
    set_isr(b, SIM_I2C_ISR_BUSY);
    reg(b, SimI2cCR2) &= ~SIM_I2C_CR2_START; // cleared by hardware once sent

    SimI2cTransaction t;
    t.address = address;
    t.read = b.reading;
    t.restart = restart;
    // The oldest entry makes room, which bounds the trace's memory.
    if(b.trace.size() >= SIM_I2C_TRACE_MAX) b.trace.pop_front();
    b.trace.push_back(t);

    SimI2cDevice* device = nullptr;
    // No device answers a 10-bit address, so it ends in a NACK.
    if(!ten_bit) {
        auto it = b.devices.find(address);
        if(it != b.devices.end() && !b.absent[address]) device = it->second;
    }
    if(!device || !device->start(b.reading)) {
        // Cleared before nack so that a device that refused its address, or the one addressed
        // before a repeated START, gets no stop call.
        b.device = nullptr;
        nack(b);
        return;
    }
    b.device = device;
    begin_bytes(b);
}

} // namespace

uint32_t sim_i2c1_read(SimI2cReg r) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    if(r >= SimI2cRegCount) return 0;
    if(r == SimI2cRXDR) {
        // Copied first because the fetch below replaces the held byte. With NBYTES 2, the first
        // read returns byte one and fetches byte two; the second read brings the count to 0 and
        // ends the chunk.
        uint8_t value = b.rx;
        if(b.rx_full) {
            b.rx_full = false;
            clear_isr(b, SIM_I2C_ISR_RXNE);
            if(b.remaining > 0) b.remaining--;
            if(b.remaining == 0) {
                chunk_done(b);
            } else {
                fetch(b);
            }
        }
        return value;
    }
    if(r == SimI2cISR) {
        uint32_t isr = b.regs[SimI2cISR];
        // TXE is worked out at read time and not stored; it shows while no transfer is active.
        if(!(isr & SIM_I2C_ISR_TXIS) && !b.active) isr |= SIM_I2C_ISR_TXE;
        if(b.stuck) isr |= SIM_I2C_ISR_BUSY;
        return isr;
    }
    if(r == SimI2cICR || r == SimI2cTXDR) return 0;
    return b.regs[r];
}

void sim_i2c1_write(SimI2cReg r, uint32_t value) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    switch(r) {
    case SimI2cCR1:
        b.regs[r] = value;
        if(!(value & SIM_I2C_CR1_PE)) {
            // Disabling the peripheral resets its state machine and flags
            if(b.active && b.device) b.device->stop();
            b.active = false;
            b.device = nullptr;
            b.remaining = 0;
            b.rx_full = false;
            b.regs[SimI2cISR] = b.stuck ? SIM_I2C_ISR_BUSY : 0;
        }
        return;
    case SimI2cCR2: {
        const uint32_t old = b.regs[SimI2cCR2];
        b.regs[SimI2cCR2] = value;
        if(!(b.regs[SimI2cCR1] & SIM_I2C_CR1_PE)) {
            // A disabled controller keeps the other CR2 fields but drops START and STOP requests.
            b.regs[SimI2cCR2] &= ~(SIM_I2C_CR2_START | SIM_I2C_CR2_STOP);
            return;
        }
        if(value & SIM_I2C_CR2_START) {
            start(b, value);
        } else if(value & SIM_I2C_CR2_STOP) {
            b.regs[SimI2cCR2] &= ~SIM_I2C_CR2_STOP;
            // A STOP request with no transfer running raises no STOPF.
            if(b.active) do_stop(b);
        } else if(b.active && (b.regs[SimI2cISR] & SIM_I2C_ISR_TCR) &&
                  ((value ^ old) & SIM_I2C_CR2_NBYTES_MASK || (value & SIM_I2C_CR2_NBYTES_MASK))) {
            // Reload: a new NBYTES continues the transfer without a START
            begin_bytes(b);
        }
        return;
    }
    case SimI2cICR:
        // These four flags clear by writing 1; the others follow the state of the transfer.
        b.regs[SimI2cISR] &= ~(value & (SIM_I2C_ISR_NACKF | SIM_I2C_ISR_STOPF | SIM_I2C_ISR_BERR | SIM_I2C_ISR_ARLO));
        return;
    case SimI2cTXDR:
        // A byte written without TXIS showing is ignored and not traced.
        if(!b.active || b.reading || !(b.regs[SimI2cISR] & SIM_I2C_ISR_TXIS)) return;
        clear_isr(b, SIM_I2C_ISR_TXIS);
        // Recorded before the device answers, so a refused byte still shows in the trace.
        if(!b.trace.empty()) b.trace.back().data.push_back((uint8_t)value);
        if(!b.device || !b.device->write((uint8_t)value)) {
            nack(b);
            return;
        }
        if(b.remaining > 0) b.remaining--;
        if(b.remaining == 0) {
            chunk_done(b);
        } else if(!b.stalled) {
            set_isr(b, SIM_I2C_ISR_TXIS);
        }
        return;
    case SimI2cISR:
    case SimI2cRXDR:
        return;
    default:
        if(r < SimI2cRegCount) b.regs[r] = value;
        return;
    }
}

void sim_i2c1_attach(uint8_t address, SimI2cDevice* device) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Replaces a device already at this address and makes the address present again. The device
    // must stay alive until it is detached.
    b.devices[address] = device;
    b.absent[address] = false;
}

void sim_i2c1_detach(uint8_t address) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Detaching in mid-transfer makes the next written byte end in a NACK; the device gets no stop
    // call.
    if(b.device && b.devices[address] == b.device) b.device = nullptr;
    b.devices.erase(address);
}

void sim_i2c1_set_present(uint8_t address, bool present) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Checked at START, so a transfer already running goes on to its end.
    b.absent[address] = !present;
}

void sim_i2c1_set_bus_stuck(bool stuck) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    b.stuck = stuck;
    // A running transfer keeps BUSY after the outside hold ends; its own STOP clears it.
    if(!stuck && !b.active) b.regs[SimI2cISR] &= ~SIM_I2C_ISR_BUSY;
}

void sim_i2c1_set_clock_stalled(bool stalled) {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Acts from the next byte on: a byte already held in RXDR can still be read.
    b.stalled = stalled;
}

std::vector<SimI2cTransaction> sim_i2c1_trace() {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return std::vector<SimI2cTransaction>(b.trace.begin(), b.trace.end());
}

void sim_i2c1_clear_trace() {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // May happen in mid-transfer, which is why the trace is tested for empty before its last entry
    // is used.
    b.trace.clear();
}

void sim_i2c1_reset() {
    I2cBus& b = bus();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Attached devices stay attached and get no stop call; addresses marked absent answer again.
    b.regs.fill(0);
    b.trace.clear();
    b.stuck = false;
    b.stalled = false;
    b.active = false;
    b.device = nullptr;
    b.remaining = 0;
    b.rx_full = false;
    b.absent.clear();
}
