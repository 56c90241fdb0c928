// The BLE service (thread "BleSrv", record "ble"): the main chip's side of the co-processor's BLE
// stack. It brings the co-processor's BLE part up whenever the link is up, switches BLE on and off
// (the choice is kept in "/data/settings.json"), reads the status and the peer's address, erases
// the pairing, publishes every status change (BleState messages) and mirrors six GATT services
// with the co-processor. Two of them are serial channels: the Nordic UART service carries the HTTP
// tunnel, the HM10 UART service the state stream.
#pragma once

#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

typedef enum : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
} BleServiceStatus;

/** The status message (19 bytes, also its wire form). */
typedef struct {
    BleServiceStatus status;
    uint8_t remote_device_address[18]; /**< the peer's address as text, meaningful while Connected */
} BleState;

typedef enum : uint8_t {
    BleUartChannelNordic = 0, /**< service index 4: the HTTP tunnel */
    BleUartChannelHM10 = 1, /**< service index 5: the state stream */
    BleUartChannelCount = 2,
} BleUartChannel;

typedef struct Ble Ble;

typedef void (*BleUartRxCallback)(size_t size, const uint8_t* data, void* context);
typedef void (*BleUartTxDoneCallback)(void* context);
typedef void (*BleUartSessionCallback)(size_t size, const uint8_t* data, void* context);

/** The event channel of BleState messages; callbacks run in the publishing thread (BLE thread). */
OrvoPubSub* ble_get_pubsub(Ble* ble);

/** GetStatus round trip: true and the 19 bytes on success. Not from the BLE thread. Every command
 * call ends within the command time limit (BLE_COMMAND_TIMEOUT_MS after it is sent). */
bool ble_get_state(Ble* ble, BleState* state);
/** Switches BLE on (advertising); its result. */
bool ble_start(Ble* ble);
/** Switches BLE off; its result. */
bool ble_stop(Ble* ble);
/** Erases the stored pairing (bonds), in every state the co-processor answers in. */
bool ble_forget(Ble* ble);

/** Writes the channel's TX characteristic and schedules its transmission; false when the
 * characteristic is still waiting for the peer's acknowledgement of the previous value. */
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size);
/** Data written by the peer into the channel's RX characteristic (BLE thread; NULL removes it). */
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartRxCallback callback, void* context);
/** The peer acknowledged the channel's TX characteristic (BLE thread; NULL removes it). */
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context);
/** The peer wrote the Nordic UART's "Uart Cnt" characteristic (BLE thread; NULL removes it). */
void ble_uart_set_session_callback(Ble* ble, BleUartSessionCallback callback, void* context);
/** Writes the 4 bytes (little-endian) of "Uart Cnt" and schedules its transmission. */
bool ble_uart_session_set_value(Ble* ble, uint32_t value);
/** Gives up waiting for the acknowledgement of the channel's TX characteristic (a session reset):
 * its lock is released so the next write can go. */
void ble_uart_tx_release(Ble* ble, BleUartChannel channel);

/** Service entry (thread "BleSrv"). Never returns. */
int32_t ble_srv(void* context);

#ifdef __cplusplus
}
#endif
