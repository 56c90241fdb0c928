// Discovery: the device on the local networks by multicast DNS and DNS service discovery. A host
// name from the device name on each interface that comes up (Wi-Fi "WL", USB "EX") and the
// services other parts register (the web server's HTTP service). Published as "discovery".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DISCOVERY "discovery"
/** The responder's device port (host port 5353 + the port offset). */
#define DISCOVERY_MDNS_PORT 5353U
#define DISCOVERY_DEFAULT_DEVICE_NAME "Quilbex"

typedef enum : uint8_t {
    DiscoveryTransportTypeTcp = 0,
    DiscoveryTransportTypeUdp = 1,
} DiscoveryTransportType;

/** Called with index 0, 1, ... until it returns false; each true return adds `out` (cut to 255
 * bytes) as one TXT item. */
typedef bool (*DiscoveryTxtCallback)(size_t index, char* out, size_t out_size, void* context);

/** A service (owned by the caller, valid for the whole run). */
typedef struct {
    const char* name; /**< instance name */
    const char* service; /**< service type, "_http" */
    DiscoveryTxtCallback txt_callback;
    DiscoveryTransportType transport_type;
    uint16_t port;
} DiscoveryServiceInfo;

typedef struct Discovery Discovery;

/** Registers a service (posted to the service, waiting up to 1000 ms); false when that timed out. */
bool discovery_add_service(Discovery* discovery, const DiscoveryServiceInfo* info, void* context);

/** The host name of a device name: its ASCII letters (lower case) and digits, else the default's. */
void discovery_device_name_to_hostname(const char* device_name, char* out, size_t out_size);

/** Service entry (thread "DiscoverySrv"). Never returns. */
int32_t discovery_srv(void* p);

#ifdef __cplusplus
}
#endif
