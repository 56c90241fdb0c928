// Board model: UCPD1, the USB Type-C and Power Delivery controller, and the CC wire to the far end.
//
// Registers as the sink driver uses them: CFG1 (clock dividers, ordered sets to receive, DMA
// enables, UCPDEN), CR (transmit mode and send, hard reset, receiver on, CC line for the PHY,
// analog mode, CC detectors), IMR/SR/ICR (the interrupt flags; SR also gives both lines' Type-C
// voltage states), TX_ORDSET, TX_PAYSZ, RX_ORDSET, RX_PAYSZ. Messages move by DMA on the request
// lines SIM_UCPD_DMA_REQUEST_TX and _RX; flags raise NVIC line SIM_UCPD_IRQ when enabled in IMR.
//
// The far end (a PD source model, or a test) sets the CC voltage states and sends SOP messages and
// hard resets; it hears what the controller transmits through SimUcpdPeer. Everything the far end
// does runs on its own thread through one work queue (sim_ucpd_post), as another chip would:
// tests wait for it with sim_ucpd_wait_idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

enum SimUcpdReg : uint8_t {
    SimUcpdCFG1 = 0,
    SimUcpdCFG2,
    SimUcpdCR,
    SimUcpdIMR,
    SimUcpdSR,
    SimUcpdICR,
    SimUcpdTX_ORDSET,
    SimUcpdTX_PAYSZ,
    SimUcpdTXDR,
    SimUcpdRX_ORDSET,
    SimUcpdRX_PAYSZ,
    SimUcpdRXDR,
    SimUcpdRegCount,
};

// CFG1
#define SIM_UCPD_CFG1_HBITCLKDIV_SHIFT 0u
#define SIM_UCPD_CFG1_IFRGAP_SHIFT 6u
#define SIM_UCPD_CFG1_TRANSWIN_SHIFT 11u
#define SIM_UCPD_CFG1_PSC_SHIFT 17u
#define SIM_UCPD_CFG1_RXORDSETEN_SHIFT 20u // 9 bits: SOP, SOP', SOP'', ...
#define SIM_UCPD_CFG1_RXORDSETEN_SOP (1u << 20)
#define SIM_UCPD_CFG1_TXDMAEN (1u << 29)
#define SIM_UCPD_CFG1_RXDMAEN (1u << 30)
#define SIM_UCPD_CFG1_UCPDEN (1u << 31)
// CFG2
#define SIM_UCPD_CFG2_FRSRXEN (1u << 0)
// CR
#define SIM_UCPD_CR_TXMODE_MASK 0x3u
#define SIM_UCPD_CR_TXSEND (1u << 2)
#define SIM_UCPD_CR_TXHRST (1u << 3)
#define SIM_UCPD_CR_RXMODE (1u << 4)
#define SIM_UCPD_CR_PHYRXEN (1u << 5)
#define SIM_UCPD_CR_PHYCCSEL (1u << 6) // 0: CC1, 1: CC2
#define SIM_UCPD_CR_ANASUBMODE_SHIFT 7u
#define SIM_UCPD_CR_ANAMODE_SINK (1u << 9)
#define SIM_UCPD_CR_CCENABLE_CC1 (1u << 10)
#define SIM_UCPD_CR_CCENABLE_CC2 (1u << 11)
// IMR / SR / ICR (ICR: write ones to clear the SR flags at the same positions)
#define SIM_UCPD_SR_TXIS (1u << 0)
#define SIM_UCPD_SR_TXMSGDISC (1u << 1)
#define SIM_UCPD_SR_TXMSGSENT (1u << 2)
#define SIM_UCPD_SR_TXMSGABT (1u << 3)
#define SIM_UCPD_SR_HRSTDISC (1u << 4)
#define SIM_UCPD_SR_HRSTSENT (1u << 5)
#define SIM_UCPD_SR_TXUND (1u << 6)
#define SIM_UCPD_SR_RXNE (1u << 8)
#define SIM_UCPD_SR_RXORDDET (1u << 9)
#define SIM_UCPD_SR_RXHRSTDET (1u << 10)
#define SIM_UCPD_SR_RXOVR (1u << 11)
#define SIM_UCPD_SR_RXMSGEND (1u << 12)
#define SIM_UCPD_SR_RXERR (1u << 13)
#define SIM_UCPD_SR_TYPECEVT1 (1u << 14)
#define SIM_UCPD_SR_TYPECEVT2 (1u << 15)
#define SIM_UCPD_SR_VSTATE_CC1_SHIFT 16u // 2 bits: 0 none (vRa), 1 default USB, 2 1.5 A, 3 3.0 A
#define SIM_UCPD_SR_VSTATE_CC2_SHIFT 18u
#define SIM_UCPD_SR_FLAGS 0x0000FFFFu
// TX_ORDSET: the SOP K-codes; RX_ORDSET: the code of the set detected (0 SOP)
#define SIM_UCPD_ORDSET_SOP 0x8E318u
#define SIM_UCPD_RX_ORDSET_SOP 0u

#define SIM_UCPD_DMA_REQUEST_RX 114u
#define SIM_UCPD_DMA_REQUEST_TX 115u
#define SIM_UCPD_IRQ 106u

uint32_t sim_ucpd_read(SimUcpdReg reg);
void sim_ucpd_write(SimUcpdReg reg, uint32_t value);

// The far end of the CC wire. Called from the work queue.
class SimUcpdPeer {
public:
    virtual ~SimUcpdPeer() = default;
    // A message the controller transmitted (header and data objects).
    virtual void on_message(const uint8_t* data, size_t size) = 0;
    // The controller sent a hard reset.
    virtual void on_hard_reset() = 0;
    // The controller's receiver was switched on or off.
    virtual void on_receiver(bool enabled) = 0;
    // A transmission of the controller was discarded because the far end had started a message
    // (sim_ucpd_discard_next_transmission): the far end sends that message now.
    virtual void on_discarded() = 0;
};

void sim_ucpd_set_peer(SimUcpdPeer* peer);

// Far end. CC voltage states the controller sees on CC1 and CC2 (0..3).
void sim_ucpd_set_cc(uint8_t cc1, uint8_t cc2);
// Sends an SOP message to the controller; false when it was not received (controller or receiver
// off, SOP not enabled). With `error` the controller reports a receive error for it.
bool sim_ucpd_send(const uint8_t* data, size_t size, bool error = false);
void sim_ucpd_send_hard_reset();
// The controller's next transmission is discarded (the far end sends first).
void sim_ucpd_discard_next_transmission();
// Whether the controller's receiver is on.
bool sim_ucpd_receiver_on();

// Queues `work` for the far end's thread (items run one at a time, in order).
void sim_ucpd_post(std::function<void()> work);
// Queues `work` once `delay_us` of the one clock have passed (virtual time too).
void sim_ucpd_post_after(uint32_t delay_us, std::function<void()> work);
// Waits (host time) until the far end has nothing left to do now (timers not yet due do not
// count); false on the time-out.
bool sim_ucpd_wait_idle(uint32_t host_timeout_ms);

void sim_ucpd_reset();
