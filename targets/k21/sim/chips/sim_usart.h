// Board model: the six U(S)ART controllers and what is wired to them.
//
// Each port keeps its registers (CR1-CR3, BRR, PRESC, ISR, RQR, ICR, RDR, TDR) and 8-byte FIFOs.
// The far end of a port is a byte stream: what the firmware transmits goes to the port's sink
// (USART6, the console, defaults to the program's standard output), what the far end sends is fed
// in with sim_usart_feed. With hardware flow control on (RTSE) the far end may send only while the
// receive side has room, as RTS would tell it; a far end that holds CTS (sim_usart_set_cts_hold)
// stops the transmitter. Reception raises the port's interrupt line (RXFNEIE, EIE/PEIE for errors)
// or moves bytes by DMA (DMAR / DMAT with a GPDMA channel on the port's request line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#define SIM_USART_COUNT 6u // USART1, USART2, USART3, UART4, UART5, USART6 (in this order)

enum SimUsartReg : uint8_t {
    SimUsartCR1 = 0,
    SimUsartCR2,
    SimUsartCR3,
    SimUsartBRR,
    SimUsartPRESC,
    SimUsartRQR,
    SimUsartISR,
    SimUsartICR,
    SimUsartRDR,
    SimUsartTDR,
    SimUsartRegCount,
};

// CR1
#define SIM_USART_CR1_UE (1u << 0)
#define SIM_USART_CR1_RE (1u << 2)
#define SIM_USART_CR1_TE (1u << 3)
#define SIM_USART_CR1_RXFNEIE (1u << 5)
#define SIM_USART_CR1_TCIE (1u << 6)
#define SIM_USART_CR1_PEIE (1u << 8)
#define SIM_USART_CR1_PS (1u << 9)
#define SIM_USART_CR1_PCE (1u << 10)
#define SIM_USART_CR1_M0 (1u << 12)
#define SIM_USART_CR1_OVER8 (1u << 15)
#define SIM_USART_CR1_M1 (1u << 28)
#define SIM_USART_CR1_FIFOEN (1u << 29)
// CR2
#define SIM_USART_CR2_STOP_SHIFT 12u
#define SIM_USART_CR2_STOP_MASK (0x3u << 12)
#define SIM_USART_CR2_SWAP (1u << 15)
#define SIM_USART_CR2_RXINV (1u << 16)
#define SIM_USART_CR2_TXINV (1u << 17)
#define SIM_USART_CR2_DATAINV (1u << 18)
#define SIM_USART_CR2_MSBFIRST (1u << 19)
#define SIM_USART_CR2_ABREN (1u << 20)
#define SIM_USART_CR2_ABRMODE_SHIFT 21u
#define SIM_USART_CR2_ABRMODE_MASK (0x3u << 21)
// CR3
#define SIM_USART_CR3_EIE (1u << 0)
#define SIM_USART_CR3_DMAR (1u << 6)
#define SIM_USART_CR3_DMAT (1u << 7)
#define SIM_USART_CR3_RTSE (1u << 8)
#define SIM_USART_CR3_CTSE (1u << 9)
#define SIM_USART_CR3_RXFTCFG_SHIFT 25u
#define SIM_USART_CR3_TXFTCFG_SHIFT 29u
// ISR (ICR: the same positions for PE, FE, NE, ORE)
#define SIM_USART_ISR_PE (1u << 0)
#define SIM_USART_ISR_FE (1u << 1)
#define SIM_USART_ISR_NE (1u << 2)
#define SIM_USART_ISR_ORE (1u << 3)
#define SIM_USART_ISR_RXFNE (1u << 5)
#define SIM_USART_ISR_TC (1u << 6)
#define SIM_USART_ISR_TXFNF (1u << 7)
#define SIM_USART_ISR_ABRE (1u << 14)
#define SIM_USART_ISR_ABRF (1u << 15)
#define SIM_USART_ISR_TEACK (1u << 21)
#define SIM_USART_ISR_REACK (1u << 22)
#define SIM_USART_ISR_TXFE (1u << 23)
// RQR
#define SIM_USART_RQR_ABRRQ (1u << 0)
#define SIM_USART_RQR_RXFRQ (1u << 3)
#define SIM_USART_RQR_TXFRQ (1u << 4)

uint32_t sim_usart_read(uint32_t port, SimUsartReg reg);
void sim_usart_write(uint32_t port, SimUsartReg reg, uint32_t value);

// Far end. The sink gets what the port transmits (NULL: USART6 to standard output, others dropped).
using SimUsartSink = std::function<void(const uint8_t* data, size_t size)>;
void sim_usart_set_sink(uint32_t port, SimUsartSink sink);
// Sends bytes to the port; returns how many it took (all, unless flow control holds the rest back
// or the port's receiver is off). Without flow control a full FIFO overruns (ORE, byte lost).
size_t sim_usart_feed(uint32_t port, const uint8_t* data, size_t size);
// Whether the port would take a byte now (its RTS as the far end sees it).
bool sim_usart_rx_ready(uint32_t port);
// The far end holds CTS: the transmitter keeps what is in its FIFO until released.
void sim_usart_set_cts_hold(uint32_t port, bool hold);
// Line errors of the next received byte (PE, FE, NE bits of ISR); raises the error interrupt.
void sim_usart_inject_errors(uint32_t port, uint32_t isr_bits);
// The far end's rate for automatic baud-rate detection (0: no usable character, ABRE on detection).
void sim_usart_set_peer_baud(uint32_t port, uint32_t baud);
// The rate the port's prescaler, oversampling and BRR give at its 160 MHz kernel clock.
uint32_t sim_usart_baud(uint32_t port);
// Bytes the port transmitted since its last reset or clear, at most the latest
// SIM_USART_TRANSMITTED_MAX (older ones are dropped; all ports keep them; for tests).
constexpr size_t SIM_USART_TRANSMITTED_MAX = 64 * 1024;
std::vector<uint8_t> sim_usart_transmitted(uint32_t port);
void sim_usart_clear_transmitted(uint32_t port);

void sim_usart_reset(uint32_t port);
