// Board model: the front matrix (72 x 16 RGB LEDs).
//
// - OCTOSPI1 in indirect write mode with two data lines: D0 is the LED drivers' serial data, D1
//   their latch enable, each byte four clocks (bits 7/6 first: LE, data). Bytes written to DR go
//   out at once; a write of DLR with DMAEN set starts a DMA transfer of DLR + 1 bytes from the
//   GPDMA channel serving SIM_OSPI_DMA_REQUEST, which takes the time the bus clock needs
//   (kernel clock / (prescaler + 1) / 4 bytes per second) and ends with TCF.
// - Three LED driver chips in a chain, each with a 48-bit shift register (three 16-bit words) and
//   grey memory for 24 scan lines x 16 channels x 3 colours. The number of clocks LE is high at
//   the end of a word is the command: 1 data latch (next memory slot), 3 Vsync (slot 0),
//   4/6/8/10 configuration writes (after Preactive, 14), 12 EnOp. The first word of each channel
//   triple drives blue, then green, then red (the GUI's front format is b, g, r).
// - SPI2 shifting the scan order table into the 595 chain from the GPDMA channel serving
//   SIM_SCAN_DMA_REQUEST (circular linked list), one byte per scan line, paced by TIM5; TIM8 is the
//   chips' grey-scale clock. A finished pass over the 24 lines ends the scan DMA block (TCF and its
//   interrupt when enabled); TIM5's channel-1 compare interrupt (line SIM_TIM5_IRQ) comes 170/180 of
//   a line after it when enabled.
// - The display supply is the open-drain power line PB12 (high: on). Supply off clears the chips.
//
// Time comes from the one clock. Every register access catches the model up to the clock; in real
// time a host thread does that every millisecond as well; tests on virtual time call
// sim_led_chain_service after moving the clock.
#pragma once

#include <cstdint>
#include <vector>

#define SIM_LED_CHAIN_WIDTH 72u
#define SIM_LED_CHAIN_HEIGHT 16u
#define SIM_LED_CHAIN_CHIPS 3u
#define SIM_LED_CHAIN_LINES 24u
#define SIM_LED_CHAIN_CHANNELS 16u

#define SIM_OSPI_DMA_REQUEST 40u
#define SIM_SCAN_DMA_REQUEST 9u // SPI2 transmit
#define SIM_TIM5_IRQ 48u

// ---- OCTOSPI1 -----------------------------------------------------------------------------------
enum SimOspiReg : uint8_t {
    SimOspiCR = 0,
    SimOspiDCR1,
    SimOspiDCR2,
    SimOspiSR,
    SimOspiFCR,
    SimOspiDLR,
    SimOspiCCR,
    SimOspiDR,
    SimOspiRegCount,
};
#define SIM_OSPI_CR_EN (1u << 0)
#define SIM_OSPI_CR_ABORT (1u << 1)
#define SIM_OSPI_CR_DMAEN (1u << 2)
#define SIM_OSPI_CR_FMODE_MASK (3u << 28) // 0: indirect write
#define SIM_OSPI_DCR2_PRESCALER_MASK 0xFFu // clock = kernel / (PRESCALER + 1)
#define SIM_OSPI_CCR_DMODE_SHIFT 24u
#define SIM_OSPI_CCR_DMODE_MASK (7u << 24)
#define SIM_OSPI_CCR_DMODE_TWO_LINES (2u << 24)
#define SIM_OSPI_SR_TCF (1u << 1)
#define SIM_OSPI_SR_BUSY (1u << 5)
#define SIM_OSPI_FCR_CTCF (1u << 1)

uint32_t sim_ospi1_read(SimOspiReg reg);
void sim_ospi1_write(SimOspiReg reg, uint32_t value);

// ---- SPI2 (row scan) ----------------------------------------------------------------------------
enum SimSpi2Reg : uint8_t {
    SimSpi2CR1 = 0,
    SimSpi2CFG1,
    SimSpi2CFG2,
    SimSpi2SR,
    SimSpi2TXDR,
    SimSpi2RegCount,
};
#define SIM_SPI2_CR1_SPE (1u << 0)
#define SIM_SPI2_CR1_CSTART (1u << 9)
#define SIM_SPI2_CFG1_DSIZE_MASK 0x1Fu // bits - 1
#define SIM_SPI2_CFG1_TXDMAEN (1u << 15)
#define SIM_SPI2_CFG1_MBR_SHIFT 28u // baud = kernel / 2^(MBR + 1)
#define SIM_SPI2_CFG2_MASTER (1u << 22)
#define SIM_SPI2_SR_TXP (1u << 1)

uint32_t sim_spi2_read(SimSpi2Reg reg);
void sim_spi2_write(SimSpi2Reg reg, uint32_t value);

// ---- TIM5 (scan pacing) and TIM8 (grey-scale clock) ---------------------------------------------
enum SimTimId : uint8_t {
    SimTim5 = 0,
    SimTim8,
    SimTimCount
};
enum SimTimReg : uint8_t {
    SimTimCR1 = 0,
    SimTimCR2,
    SimTimSMCR,
    SimTimDIER,
    SimTimSR,
    SimTimEGR,
    SimTimCCMR1,
    SimTimCCMR2,
    SimTimCCER,
    SimTimPSC,
    SimTimARR,
    SimTimRCR,
    SimTimCCR1,
    SimTimCCR2,
    SimTimCCR3,
    SimTimCCR4,
    SimTimBDTR,
    SimTimRegCount,
};
#define SIM_TIM_CR1_CEN (1u << 0)
#define SIM_TIM_CR1_OPM (1u << 3)
#define SIM_TIM_DIER_CC1IE (1u << 1)
#define SIM_TIM_SR_CC1IF (1u << 1)
#define SIM_TIM_BDTR_MOE (1u << 15)

uint32_t sim_tim_read(SimTimId tim, SimTimReg reg);
void sim_tim_write(SimTimId tim, SimTimReg reg, uint32_t value);

// ---- The picture and what the chips were sent ---------------------------------------------------

// The picture the matrix shows now, decoded from what the chips hold and the scan table, as 8-bit
// R, G, B per pixel (row y, column x): each 16-bit grey value v shows as 255 * (v / 65535)^(1/2.8),
// the inverse of the drivers' gamma at full brightness. Black while the supply is off, the chips
// are not operating, the scan or the grey-scale clock is not running, or the scan outputs are off.
// Thread-safe. Returns false when the matrix is dark.
bool sim_led_chain_picture(uint8_t rgb[SIM_LED_CHAIN_HEIGHT][SIM_LED_CHAIN_WIDTH][3]);

// One configuration command as the chips received it: the command (LE clocks) and each chip's
// three words as values[0..2] (values[0] the last word shifted in), chip 0 nearest the controller.
struct SimLedChainCommand {
    uint8_t command;
    uint16_t values[SIM_LED_CHAIN_CHIPS][3];
};

struct SimLedChainStatus {
    bool supply_on;
    bool operating; // EnOp received since the supply came on
    bool scan_running; // SPI2, its DMA and TIM5 running
    bool gclk_ok; // TIM8 set up for bursts of 138 clocks
    bool outputs_on; // the scan table selects lines
    uint32_t transfers; // DMA transfers finished since reset
    uint32_t latches; // data latches
    uint32_t vsyncs;
    uint32_t scan_passes;
    uint8_t scan_table[SIM_LED_CHAIN_LINES];
};

SimLedChainStatus sim_led_chain_status();
// Configuration commands (Preactive, writes, EnOp) since reset, in order.
std::vector<SimLedChainCommand> sim_led_chain_commands();
// Grey value a chip holds for (scan line, channel, colour word 0..2).
uint16_t sim_led_chain_grey(uint32_t chip, uint32_t line, uint32_t channel, uint32_t word);
// The bytes of the last finished DMA transfer.
std::vector<uint8_t> sim_led_chain_last_transfer();

// Catches the model up to the clock (raises the interrupts that fall due). Tests on virtual time.
void sim_led_chain_service();
// Starts (once) the host thread that catches the model up every millisecond in real time.
void sim_led_chain_set_realtime(bool on);
// Clears registers, chips and counters (tests).
void sim_led_chain_reset();
