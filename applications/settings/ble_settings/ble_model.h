// The Bluetooth settings' view of BLE: the service's state (kept under a lock, updated from its
// event channel), the device name and a five-minute pairing window. Used by the application and
// by its settings-menu entry.
//
// Threads: the callback runs in the BLE service thread (BleChanged), the device-name service
// thread (NameChanged) or the timer thread (PairingTimeout); it must only hand the event on.
#pragma once

#include <ble.h>

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** How long BLE stays on in pairing mode without a connection. */
#define BLE_MODEL_PAIRING_TIMEOUT_MS 300000u

typedef enum : uint8_t {
    BleModelStateEventBleChanged = 0,
    BleModelStateEventNameChanged = 1,
    BleModelStateEventPairingTimeout = 2,
} BleModelStateEvent;

typedef void (*BleModelStateCallback)(BleModelStateEvent event, void* context);

typedef struct BleModel BleModel;

/** Opens "device_name" and "ble" and reads the BLE state (ready when the service answered). */
BleModel* ble_model_alloc(void);
/** Stops every callback, then undoes the allocation. */
void ble_model_free(BleModel* model);

bool ble_model_ready(BleModel* model);
void ble_model_get_state(BleModel* model, BleState* state);
/** A pairing exists: the status is Connectable or Connected. */
bool ble_model_is_device_paired(BleModel* model);
void ble_model_get_name(BleModel* model, OrvoString* name);
/** NULL clears it; once this returns, the old callback is not running and is not called again. */
void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context);

/** BLE on and the pairing window started. */
void ble_model_start(BleModel* model);
/** BLE off and the pairing window stopped. */
void ble_model_stop(BleModel* model);
/** Erases the pairing; refused (Warn) while none exists. */
void ble_model_forget(BleModel* model);

#ifdef __cplusplus
}
#endif
