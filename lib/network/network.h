// Network core: the "network" record that every network user opens first, the device's interfaces,
// the per-thread set-up of socket users, the overload test and the "netstat" command.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

/** The value of the record "network": a fixed handle, not an object. */
typedef struct Network Network;
#define NETWORK_HANDLE_VALUE ((Network*)(uintptr_t)0xD00DADU)

typedef enum {
    NetworkNetifWifi = 0, /**< "WL" */
    NetworkNetifUsb = 1, /**< "EX" */
} NetworkNetif;

/** One interface of the device. */
typedef struct NetworkInterface NetworkInterface;

/** The network library's port as the program hands it down before the start: its early state runs
 * before the record "network" exists, its DNS-server follower right after. Either may be NULL. */
typedef struct {
    void (*init_early)(void);
    void (*dns_startup)(void);
} NetworkLibraryPort;
void network_set_library_port(NetworkLibraryPort port);

/** Start-up hook: starts the TCP/IP thread, waits until it runs, publishes "network". */
void network_on_system_start(void);

/** Prepares the calling thread for socket use; a value other than the network handle stops the system. */
void network_init_current_thread(Network* network);
void network_deinit_current_thread(Network* network);

/** Sets the interface's two name characters from the NetworkNetif (0 or 1, else the system stops). */
void network_netif_assign_name(NetworkInterface* netif, NetworkNetif type);

/** The interface of that kind while it is up, or NULL. */
NetworkInterface* network_find_netif(NetworkNetif type);

/** The interface's IPv4 address in dotted form. */
const char* network_netif_get_address(const NetworkInterface* netif);

/** The interface's two-character name ("WL", "EX"). */
const char* network_netif_get_name(const NetworkInterface* netif);

/** True when a monitored pool is at 85 % or more of its size; with `log` each such pool is logged. */
bool netstat_is_overloaded(bool log);

/** The console command "netstat". */
void netstat_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
