// The BLE HTTP tunnel (filled in below).
#include "ble_internal.h"

void ble_http_repeater_init(void) {}
void ble_http_repeater_start(Ble* ble) {
    (void)ble;
}
void ble_http_repeater_stop(void) {}
