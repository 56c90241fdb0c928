// Board model: the GPDMA1 channels' transfer registers, for the peripherals that move data by DMA
// (serial ports, audio interface).
//
// Address registers hold host addresses, so they are uintptr_t wide here. A peripheral asks for the
// enabled channel serving its request line and moves data through it; a finished block sets TCF
// (and HTF at its half), and a channel with the matching interrupt enable raises its NVIC line.
// With CLLR's update-source-address bit the channel reloads its source and block length from the
// linked-list node (two 32-bit words: source address, block length) and keeps running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#define SIM_GPDMA_CHANNEL_COUNT 16u

enum SimDmaReg : uint8_t {
    SimDmaCCR = 0,
    SimDmaCSR,
    SimDmaCFCR,
    SimDmaCTR1,
    SimDmaCTR2,
    SimDmaCBR1,
    SimDmaCSAR,
    SimDmaCDAR,
    SimDmaCLLR,
    SimDmaCLBAR,
    SimDmaRegCount,
};

// CCR
#define SIM_DMA_CCR_EN (1u << 0)
#define SIM_DMA_CCR_RESET (1u << 1)
#define SIM_DMA_CCR_SUSP (1u << 2)
#define SIM_DMA_CCR_TCIE (1u << 8)
#define SIM_DMA_CCR_HTIE (1u << 9)
#define SIM_DMA_CCR_DTEIE (1u << 10)
#define SIM_DMA_CCR_ULEIE (1u << 11)
#define SIM_DMA_CCR_USEIE (1u << 12)
#define SIM_DMA_CCR_SUSPIE (1u << 13)
#define SIM_DMA_CCR_TOIE (1u << 14)
#define SIM_DMA_CCR_LSM (1u << 16)
#define SIM_DMA_CCR_LAP (1u << 17)
#define SIM_DMA_CCR_PRIO_SHIFT 22u
// CSR / CFCR
#define SIM_DMA_CSR_IDLEF (1u << 0)
#define SIM_DMA_CSR_TCF (1u << 8)
#define SIM_DMA_CSR_HTF (1u << 9)
#define SIM_DMA_CSR_DTEF (1u << 10)
#define SIM_DMA_CSR_ULEF (1u << 11)
#define SIM_DMA_CSR_USEF (1u << 12)
#define SIM_DMA_CSR_SUSPF (1u << 13)
#define SIM_DMA_CSR_TOF (1u << 14)
// CTR1
#define SIM_DMA_CTR1_SDW_HALF (1u << 0)
#define SIM_DMA_CTR1_SINC (1u << 3)
#define SIM_DMA_CTR1_SBL_SHIFT 4u
#define SIM_DMA_CTR1_SAP (1u << 14)
#define SIM_DMA_CTR1_DDW_HALF (1u << 16)
#define SIM_DMA_CTR1_DINC (1u << 19)
#define SIM_DMA_CTR1_DAP (1u << 30)
// CTR2
#define SIM_DMA_CTR2_REQSEL_MASK 0x7Fu
// CLLR
#define SIM_DMA_CLLR_USA (1u << 31)
#define SIM_DMA_CLLR_UB1 (1u << 30)
#define SIM_DMA_CLLR_ULL (1u << 16)

uintptr_t sim_gpdma_read(uint32_t channel, SimDmaReg reg);
void sim_gpdma_write(uint32_t channel, SimDmaReg reg, uintptr_t value);

// Peripheral side. The enabled (and not suspended) channel serving a request line, or -1.
int sim_gpdma_find(uint32_t request);
// Memory-to-peripheral: takes up to `max` bytes from the channel's source; finishing the block
// sets TCF (HTF at half) and may raise the channel's interrupt. Returns the bytes taken.
// With `deferred`, the interrupt lines to raise are appended there instead of being raised (for
// callers that hold a lock of their own; they raise them with sim_gpdma_raise once it is released).
size_t sim_gpdma_pull(int channel, uint8_t* out, size_t max, std::vector<uint32_t>* deferred = nullptr);
// Memory-to-peripheral: copies up to `max` bytes of the current block from its start, as the
// channel reads them, without moving the channel. Returns the bytes copied.
size_t sim_gpdma_peek_block(int channel, uint8_t* out, size_t max);
// Peripheral-to-memory: stores one byte at the channel's destination.
void sim_gpdma_push(int channel, uint8_t byte, std::vector<uint32_t>* deferred = nullptr);
void sim_gpdma_raise(const std::vector<uint32_t>& lines);

// Tests: sets channel flags (errors) and raises the channel's line when its enable bit is set.
void sim_gpdma_inject_flags(uint32_t channel, uint32_t csr_bits);

void sim_gpdma_reset();

// Called around every write of a channel's control register (enable, interrupt enables), outside
// the model's lock: before the write (`written` false) a peripheral model that counts its events
// lazily brings itself up to date under the old settings; after it (`written` true) a model that
// sleeps until its next interrupt looks again.
void sim_gpdma_add_control_observer(void (*observer)(bool written));
