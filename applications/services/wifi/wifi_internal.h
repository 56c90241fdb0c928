// Wi-Fi service internals: the request gate, the state machine's transitions, the settings file, the
// address texts and the DHCP client's messages. Private to applications/services/wifi.
#pragma once

#include "wifi.h"

#include <stddef.h>
#include <stdint.h>

#define WIFI_REQUEST_SIZE 100
#define WIFI_RESPONSE_SIZE 1016
#define WIFI_SETTINGS_VERSION 1
#define WIFI_SETTINGS_DIR "/ext/apps_data/wifi"
#define WIFI_SETTINGS_PATH WIFI_SETTINGS_DIR "/settings.json"
/** Longest DHCP message frame the client builds (Ethernet, IPv4, UDP, BOOTP and options). */
#define WIFI_DHCP_FRAME_MAX 400

/** Ok when `type` may run in `state`, else the status it is refused with. */
WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type);
bool wifi_state_transition_allowed(WifiState from, WifiState to);
/** The message of a refused transition ("Invalid transition from WifiStateConnected", ...). */
const char* wifi_state_transition_error(WifiState from, WifiState to);

/** "a.b.c.d", four numbers each at most 255. */
bool wifi_parse_ipv4(const char* text, WifiIpv4* out);

/** A DHCPDISCOVER asking for rapid commit, as one Ethernet frame; returns its size. */
size_t wifi_dhcp_build_discover(const uint8_t mac[6], uint32_t xid, const char* host_name, uint8_t* out, size_t size);
/** Reads a DHCPACK for `xid` out of an Ethernet frame (only the bytes received); false otherwise. */
bool wifi_dhcp_parse_ack(const uint8_t* frame, size_t size, uint32_t xid, WifiIpv4Settings* lease);
