/*
 * Simulates a transmit-only SPI controller: register writes set it up, and bytes sent through TXDR
 * or as a block are counted and passed to the attached device. Both routes need SPE and CSTART set
 * and no stall. The registers, the device pointer and the counter share one mutex, which is
 * released before the device is called so that the device can use these functions itself.
 */
#include "sim_spi.h"

#include <array>
#include <mutex>

namespace {
struct SpiBus {
    std::mutex lock;
    std::array<uint32_t, SimSpiRegCount> regs{};
    // Not owned: whoever attaches a device must keep it alive while it is attached. Null means
    // bytes are counted but go nowhere.
    SimSpiDevice* device = nullptr;
    bool stalled = false;
    uint32_t bytes = 0;
};
SpiBus& bus() {
    static SpiBus b;
    return b;
}
} // namespace

uint32_t sim_spi1_read(SimSpiReg reg) {
    SpiBus& b = bus();
    SimSpiDevice* device = nullptr;
    (void)device;
    std::lock_guard<std::mutex> g(b.lock);
    if(reg >= SimSpiRegCount) return 0;
    if(reg == SimSpiSR) {
        // Only OVR is stored; TXP and TXC are worked out on each read from SPE and the stall flag.
        uint32_t sr = b.regs[SimSpiSR] & SIM_SPI_SR_OVR;
        if(!b.stalled && (b.regs[SimSpiCR1] & SIM_SPI_CR1_SPE)) sr |= SIM_SPI_SR_TXP | SIM_SPI_SR_TXC;
        return sr;
    }
    if(reg == SimSpiIFCR || reg == SimSpiTXDR) return 0;
    return b.regs[reg];
}

void sim_spi1_write(SimSpiReg reg, uint32_t value) {
    SpiBus& b = bus();
    SimSpiDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if(reg >= SimSpiRegCount) return;
        switch(reg) {
        case SimSpiCR1:
            // A disabled controller cannot stay started: writing 0x200 (CSTART without SPE) stores
            // 0, while 0x201 is kept whole.
            if(!(value & SIM_SPI_CR1_SPE)) value &= ~SIM_SPI_CR1_CSTART;
            b.regs[reg] = value;
            return;
        case SimSpiCFG1:
        case SimSpiCFG2:
        case SimSpiCRCPOLY:
            // Configuration is write-protected while the SPI is enabled
            if(b.regs[SimSpiCR1] & SIM_SPI_CR1_SPE) return;
            b.regs[reg] = value;
            return;
        case SimSpiIFCR:
            // Of the flags written here, OVR alone has an effect.
            b.regs[SimSpiSR] &= ~(value & SIM_SPI_SR_OVR);
            return;
        case SimSpiSR:
            return;
        case SimSpiTXDR: {
            const uint32_t cr1 = b.regs[SimSpiCR1];
            if(b.stalled || !(cr1 & SIM_SPI_CR1_SPE) || !(cr1 & SIM_SPI_CR1_CSTART)) return;
            // Transmit-only: the receiver side overruns, as on the chip
            b.regs[SimSpiSR] |= SIM_SPI_SR_OVR;
            b.bytes++;
            device = b.device;
            break;
        }
        default:
            b.regs[reg] = value;
            return;
        }
    }
    if(device) device->byte((uint8_t)value);
}

bool sim_spi1_write_block(const uint8_t* data, size_t size) {
    SpiBus& b = bus();
    SimSpiDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> g(b.lock);
        const uint32_t cr1 = b.regs[SimSpiCR1];
        // Same conditions as for a TXDR write, but the refusal is reported, as the caller has no
        // other sign that nothing moved.
        if(b.stalled || !(cr1 & SIM_SPI_CR1_SPE) || !(cr1 & SIM_SPI_CR1_CSTART)) return false;
        b.regs[SimSpiSR] |= SIM_SPI_SR_OVR;
        b.bytes += static_cast<uint32_t>(size);
        device = b.device;
    }
    if(device) device->bytes(data, size);
    return true;
}

void sim_spi1_attach(SimSpiDevice* device) {
    std::lock_guard<std::mutex> g(bus().lock);
    bus().device = device;
}

void sim_spi1_set_stalled(bool stalled) {
    std::lock_guard<std::mutex> g(bus().lock);
    bus().stalled = stalled;
}

uint32_t sim_spi1_byte_count() {
    std::lock_guard<std::mutex> g(bus().lock);
    return bus().bytes;
}

// The device stays attached, so a reset does not need a new sim_spi1_attach.
void sim_spi1_reset() {
    std::lock_guard<std::mutex> g(bus().lock);
    bus().regs.fill(0);
    bus().stalled = false;
    bus().bytes = 0;
}
