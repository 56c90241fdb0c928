// Test side of the Wi-Fi placeholder.
#pragma once

#include "wifi.h"

/** Sets the state on the placeholder's thread (returns once queued, at most 100 ms). */
void wifi_placeholder_set_state(Wifi* wifi, WifiState state);
/** Sets the whole value on the placeholder's thread (returns once queued, at most 100 ms). */
void wifi_placeholder_set_info(Wifi* wifi, const WifiInfo* info);
