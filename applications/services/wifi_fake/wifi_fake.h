// Test side of the Wi-Fi test double.
#pragma once

#include "wifi.h"

#include <string>
#include <vector>

/** Sets the state on the double's thread (returns once queued, at most 100 ms). */
void wifi_fake_set_state(Wifi* wifi, WifiState state);
/** Sets the whole value on the double's thread (returns once queued, at most 100 ms). */
void wifi_fake_set_info(Wifi* wifi, const WifiInfo* info);

/** What the double was asked since the last call ("disconnect", "forget"), in order; cleared. */
std::vector<std::string> wifi_fake_take_requests(Wifi* wifi);
/** While set, disconnect and forget give no answer within their limit (WifiStatusMax), as a
 * service busy elsewhere does. */
void wifi_fake_set_unanswered(Wifi* wifi, bool unanswered);
