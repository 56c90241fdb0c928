// Test side of the BLE placeholder.
#pragma once

#include "ble.h"

/** Publishes a status message on the placeholder's event channel, in the calling thread. */
void ble_placeholder_publish(Ble* ble, const BleState* state);
