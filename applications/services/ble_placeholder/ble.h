// BLE as other services see it. Record "ble". Until the BLE service is built this is a placeholder:
// its status is not available (ble_get_state answers false) and its event channel stays silent
// unless a test publishes on it.
#pragma once

#include <core/pubsub.h>

#include <stdbool.h>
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

typedef struct Ble Ble;

/** The event channel of BleState messages; callbacks run in the publishing thread. A NULL record
 * stops the system. */
OrvoPubSub* ble_get_pubsub(Ble* ble);

/** The current status; false when it is not available (always, in the placeholder). */
bool ble_get_state(Ble* ble, BleState* state);

/** Placeholder entry (thread "BleSrv"): publishes the record, its status not available. */
int32_t ble_srv(void* context);

#ifdef __cplusplus
}
#endif
