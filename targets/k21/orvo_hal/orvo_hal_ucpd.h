// UCPD1: the USB Type-C and Power Delivery controller's registers, its clocks and dead-battery
// pull-downs, and the two DMA channels that move messages in and out.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalUcpdCfg1 = 0,
    OrvoHalUcpdCfg2,
    OrvoHalUcpdCr,
    OrvoHalUcpdImr,
    OrvoHalUcpdSr,
    OrvoHalUcpdIcr,
    OrvoHalUcpdTxOrdset,
    OrvoHalUcpdTxPaysz,
    OrvoHalUcpdTxdr,
    OrvoHalUcpdRxOrdset,
    OrvoHalUcpdRxPaysz,
    OrvoHalUcpdRxdr,
} OrvoHalUcpdReg;

// CFG1 fields
#define ORVO_HAL_UCPD_CFG1_HBITCLKDIV(v) ((uint32_t)(v) << 0)
#define ORVO_HAL_UCPD_CFG1_IFRGAP(v) ((uint32_t)(v) << 6)
#define ORVO_HAL_UCPD_CFG1_TRANSWIN(v) ((uint32_t)(v) << 11)
#define ORVO_HAL_UCPD_CFG1_PSC(v) ((uint32_t)(v) << 17)
#define ORVO_HAL_UCPD_CFG1_RXORDSET_SOP (1u << 20)
#define ORVO_HAL_UCPD_CFG1_TXDMAEN (1u << 29)
#define ORVO_HAL_UCPD_CFG1_RXDMAEN (1u << 30)
#define ORVO_HAL_UCPD_CFG1_UCPDEN (1u << 31)
#define ORVO_HAL_UCPD_CFG2_FRSRXEN (1u << 0)
// CR
#define ORVO_HAL_UCPD_CR_TXSEND (1u << 2)
#define ORVO_HAL_UCPD_CR_TXHRST (1u << 3)
#define ORVO_HAL_UCPD_CR_PHYRXEN (1u << 5)
#define ORVO_HAL_UCPD_CR_PHYCCSEL_CC2 (1u << 6)
#define ORVO_HAL_UCPD_CR_ANASUBMODE(v) ((uint32_t)(v) << 7)
#define ORVO_HAL_UCPD_CR_ANASUBMODE_MASK (3u << 7)
#define ORVO_HAL_UCPD_CR_ANAMODE_SINK (1u << 9)
#define ORVO_HAL_UCPD_CR_CCENABLE_CC1 (1u << 10)
#define ORVO_HAL_UCPD_CR_CCENABLE_CC2 (1u << 11)
#define ORVO_HAL_UCPD_CR_CCENABLE_BOTH (ORVO_HAL_UCPD_CR_CCENABLE_CC1 | ORVO_HAL_UCPD_CR_CCENABLE_CC2)
// IMR / SR / ICR
#define ORVO_HAL_UCPD_SR_TXMSGDISC (1u << 1)
#define ORVO_HAL_UCPD_SR_TXMSGSENT (1u << 2)
#define ORVO_HAL_UCPD_SR_TXMSGABT (1u << 3)
#define ORVO_HAL_UCPD_SR_HRSTSENT (1u << 5)
#define ORVO_HAL_UCPD_SR_RXORDDET (1u << 9)
#define ORVO_HAL_UCPD_SR_RXHRSTDET (1u << 10)
#define ORVO_HAL_UCPD_SR_RXOVR (1u << 11)
#define ORVO_HAL_UCPD_SR_RXMSGEND (1u << 12)
#define ORVO_HAL_UCPD_SR_RXERR (1u << 13)
#define ORVO_HAL_UCPD_SR_TYPECEVT1 (1u << 14)
#define ORVO_HAL_UCPD_SR_TYPECEVT2 (1u << 15)
#define ORVO_HAL_UCPD_SR_VSTATE_CC1(sr) (((sr) >> 16) & 3u)
#define ORVO_HAL_UCPD_SR_VSTATE_CC2(sr) (((sr) >> 18) & 3u)
// Ordered sets
#define ORVO_HAL_UCPD_TX_ORDSET_SOP 0x8E318u
#define ORVO_HAL_UCPD_RX_ORDSET_SOP 0u

uint32_t orvo_hal_ucpd_read(OrvoHalUcpdReg reg);
void orvo_hal_ucpd_write(OrvoHalUcpdReg reg, uint32_t value);
void orvo_hal_ucpd_modify(OrvoHalUcpdReg reg, uint32_t clear, uint32_t set);

/** UCPD1 and CRC bus clocks on. */
void orvo_hal_ucpd_clock_enable(void);
/** The power controller's dead-battery pull-downs on the CC lines off. */
void orvo_hal_ucpd_dead_battery_disable(void);

/** Receive channel: from the receive data register into memory, byte by byte, high priority. */
void orvo_hal_ucpd_dma_rx_setup(uint32_t channel);
/** (Re)starts reception of up to `size` bytes into `buffer`. */
void orvo_hal_ucpd_dma_rx_arm(uint32_t channel, void* buffer, uint32_t size);
/** Transmit channel: from memory into the transmit data register, high priority. */
void orvo_hal_ucpd_dma_tx_setup(uint32_t channel);
/** Points the transmit channel at `size` bytes of `buffer` and enables it. */
void orvo_hal_ucpd_dma_tx_load(uint32_t channel, const void* buffer, uint32_t size);
/** Stops a channel (its set-up stays). */
void orvo_hal_ucpd_dma_stop(uint32_t channel);

#ifdef __cplusplus
}
#endif
