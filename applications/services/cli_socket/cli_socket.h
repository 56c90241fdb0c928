// The command shell on TCP port 23: a raw byte stream (no Telnet negotiation) on the device's USB and
// Wi-Fi interfaces, one shell with the main command registry per connection.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: opens the record "network" (kept open) and starts the listener on the TCP/IP
 * thread. */
void cli_socket_on_system_start(void);

#ifdef __cplusplus
}
#endif
