// Board model: the I2C1 controller and the devices on its bus.
//
// The controller keeps the registers the hardware layer drives (CR1, CR2, TIMINGR, OAR1/2, ISR,
// ICR, RXDR, TXDR) and runs a transaction as the real one does, one byte at a time: START with the
// address, TXIS/RXNE per byte, TCR at a reload, TC at a software end, STOPF after AUTOEND or after
// a NACK (which also sets NACKF). Devices answer by their 8-bit address (7-bit address << 1).
// Tests can make a device absent, keep the bus busy, stall the clock (a time-out) and read a trace
// of every transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Register numbers of the controller.
enum SimI2cReg : uint8_t {
    SimI2cCR1 = 0,
    SimI2cCR2,
    SimI2cOAR1,
    SimI2cOAR2,
    SimI2cTIMINGR,
    SimI2cTIMEOUTR,
    SimI2cISR,
    SimI2cICR,
    SimI2cRXDR,
    SimI2cTXDR,
    SimI2cRegCount,
};

// CR1
#define SIM_I2C_CR1_PE (1u << 0)
#define SIM_I2C_CR1_ANFOFF (1u << 12)
#define SIM_I2C_CR1_DNF_MASK (0xFu << 8)
#define SIM_I2C_CR1_NOSTRETCH (1u << 17)
#define SIM_I2C_CR1_GCEN (1u << 19)
// CR2
#define SIM_I2C_CR2_SADD_MASK 0x3FFu
#define SIM_I2C_CR2_RD_WRN (1u << 10)
#define SIM_I2C_CR2_ADD10 (1u << 11)
#define SIM_I2C_CR2_HEAD10R (1u << 12)
#define SIM_I2C_CR2_START (1u << 13)
#define SIM_I2C_CR2_STOP (1u << 14)
#define SIM_I2C_CR2_NACK (1u << 15)
#define SIM_I2C_CR2_NBYTES_SHIFT 16u
#define SIM_I2C_CR2_NBYTES_MASK (0xFFu << 16)
#define SIM_I2C_CR2_RELOAD (1u << 24)
#define SIM_I2C_CR2_AUTOEND (1u << 25)
// OAR1 / OAR2
#define SIM_I2C_OAR1_OA1EN (1u << 15)
#define SIM_I2C_OAR1_OA1MODE (1u << 10)
#define SIM_I2C_OAR2_OA2EN (1u << 15)
// ISR (ICR uses the same positions for the flags it clears)
#define SIM_I2C_ISR_TXE (1u << 0)
#define SIM_I2C_ISR_TXIS (1u << 1)
#define SIM_I2C_ISR_RXNE (1u << 2)
#define SIM_I2C_ISR_NACKF (1u << 4)
#define SIM_I2C_ISR_STOPF (1u << 5)
#define SIM_I2C_ISR_TC (1u << 6)
#define SIM_I2C_ISR_TCR (1u << 7)
#define SIM_I2C_ISR_BERR (1u << 8)
#define SIM_I2C_ISR_ARLO (1u << 9)
#define SIM_I2C_ISR_BUSY (1u << 15)

// A device on the bus. Calls come with the bus model's lock held; devices must not call back into
// the bus.
class SimI2cDevice {
public:
    virtual ~SimI2cDevice() = default;
    // START (or repeated START) addressed to this device; false = NACK of the address.
    virtual bool start(bool read) = 0;
    // One byte written by the controller; false = NACK.
    virtual bool write(uint8_t byte) = 0;
    // One byte read by the controller.
    virtual uint8_t read() = 0;
    // STOP.
    virtual void stop() {}
};

// One transaction as seen on the wire: from a START (or repeated START) to the next START or STOP.
struct SimI2cTransaction {
    uint8_t address = 0; // 8-bit form
    bool read = false;
    bool restart = false; // began with a repeated START
    bool acked = true; // the address (and every written byte) was acknowledged
    bool stopped = false; // ended with STOP
    std::vector<uint8_t> data;
    std::vector<uint32_t> chunks; // NBYTES of each reload segment
};

// Register access from the hardware layer.
uint32_t sim_i2c1_read(SimI2cReg reg);
void sim_i2c1_write(SimI2cReg reg, uint32_t value);

// Devices, by 8-bit address. A device not attached (or detached) NACKs its address.
void sim_i2c1_attach(uint8_t address, SimI2cDevice* device);
void sim_i2c1_detach(uint8_t address);
// Makes an attached device stop answering (absent chip) or answer again.
void sim_i2c1_set_present(uint8_t address, bool present);

// Faults: the bus stays in use by someone else (BUSY never clears); the clock is held low after the
// address (no byte moves: the transfer times out).
void sim_i2c1_set_bus_stuck(bool stuck);
void sim_i2c1_set_clock_stalled(bool stalled);

// Transactions since the last clear, at most the latest SIM_I2C_TRACE_MAX (older ones are dropped).
constexpr size_t SIM_I2C_TRACE_MAX = 1024;
std::vector<SimI2cTransaction> sim_i2c1_trace();
void sim_i2c1_clear_trace();

// Back to reset: registers, faults, trace (devices stay attached).
void sim_i2c1_reset();
