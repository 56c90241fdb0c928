// Test side of the Wi-Fi test double.
#pragma once

#include "wifi.h"

/** Sets the state on the double's thread (returns once queued, at most 100 ms). */
void wifi_fake_set_state(Wifi* wifi, WifiState state);
/** Sets the whole value on the double's thread (returns once queued, at most 100 ms). */
void wifi_fake_set_info(Wifi* wifi, const WifiInfo* info);
