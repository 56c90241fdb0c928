// The BLE state stream (filled in below).
#include "ble_internal.h"

BleStreaming* ble_streaming_alloc(Ble* ble) {
    (void)ble;
    return nullptr;
}
void ble_streaming_update(BleStreaming* streaming, BleServiceStatus status) {
    (void)streaming;
    (void)status;
}
