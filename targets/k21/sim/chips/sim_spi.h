// Board model: the SPI1 controller and the device on it.
//
// The controller keeps CR1, CFG1, CFG2, CRCPOLY, SR and IFCR. While it is enabled and started
// (SPE and CSTART), every byte written to TXDR goes to the attached device at once, so TXP stays
// set and TXC is set whenever the FIFO is empty. Tests can stall the transmitter (TXP and TXC stay
// clear) to exercise the bounded waits.
#pragma once

#include <cstddef>
#include <cstdint>

enum SimSpiReg : uint8_t {
    SimSpiCR1 = 0,
    SimSpiCR2,
    SimSpiCFG1,
    SimSpiCFG2,
    SimSpiIER,
    SimSpiSR,
    SimSpiIFCR,
    SimSpiTXDR,
    SimSpiCRCPOLY,
    SimSpiRegCount,
};

// CR1
#define SIM_SPI_CR1_SPE (1u << 0)
#define SIM_SPI_CR1_CSTART (1u << 9)
#define SIM_SPI_CR1_HDDIR (1u << 11)
#define SIM_SPI_CR1_SSI (1u << 12)
// CFG1
#define SIM_SPI_CFG1_DSIZE_MASK 0x1Fu
#define SIM_SPI_CFG1_CRCSIZE_SHIFT 16u
#define SIM_SPI_CFG1_CRCEN (1u << 22)
#define SIM_SPI_CFG1_MBR_SHIFT 28u
#define SIM_SPI_CFG1_MBR_MASK (0x7u << 28)
// CFG2
#define SIM_SPI_CFG2_COMM_SHIFT 17u
#define SIM_SPI_CFG2_COMM_MASK (0x3u << 17)
#define SIM_SPI_CFG2_MASTER (1u << 22)
#define SIM_SPI_CFG2_LSBFRST (1u << 23)
#define SIM_SPI_CFG2_CPHA (1u << 24)
#define SIM_SPI_CFG2_CPOL (1u << 25)
#define SIM_SPI_CFG2_SSM (1u << 26)
// SR / IFCR
#define SIM_SPI_SR_TXP (1u << 1)
#define SIM_SPI_SR_OVR (1u << 6)
#define SIM_SPI_SR_TXC (1u << 12)

// The device wired to SPI1 (the back OLED). Gets each byte the controller shifts out; a block
// moved in one transfer comes as one call (by default byte by byte).
class SimSpiDevice {
public:
    virtual ~SimSpiDevice() = default;
    virtual void byte(uint8_t value) = 0;
    virtual void bytes(const uint8_t* data, size_t size) {
        for(size_t i = 0; i < size; i++) byte(data[i]);
    }
};

uint32_t sim_spi1_read(SimSpiReg reg);
void sim_spi1_write(SimSpiReg reg, uint32_t value);
// A block of bytes through TXDR in one transfer (as a DMA channel feeding the FIFO moves them):
// false, and nothing moved, when the controller does not take bytes now (disabled, not started,
// stalled).
bool sim_spi1_write_block(const uint8_t* data, size_t size);

void sim_spi1_attach(SimSpiDevice* device);
void sim_spi1_set_stalled(bool stalled);
// Bytes shifted out since reset
uint32_t sim_spi1_byte_count();
void sim_spi1_reset();
