// Bluetooth settings: with no phone paired, BLE on in pairing mode for up to five minutes with the
// name the device advertises under, then "Connected" once a phone bonds; with a phone paired, an
// offer to forget it (after a confirmation).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_SETTINGS_APPID "ble_settings"

int32_t ble_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
