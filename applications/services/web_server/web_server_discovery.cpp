// DNS-SD announcement of the HTTP service: "quilbex-<USB MAC>" of type "_http" on port 80, with
// the TXT items "path=/" and "name=<device name>" read when a query asks for them.
#include "web_server_internal.h"

#include <device_name.h>
#include <discovery.h>

#include <core/log.h>
#include <core/record.h>
#include <orvo_hal_version.h>

#include <cstdio>

#define TAG "WebServer"

namespace {

char g_service_name[32];

bool web_server_txt(size_t index, char* out, size_t out_size, void* context) {
    (void)context;
    if(index == 0) {
        snprintf(out, out_size, "path=/");
        return true;
    }
    if(index == 1) {
        // Read at the moment of the query; a TXT item is length-prefixed, so the name needs no quoting
        auto* device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
        OrvoString* name = orvo_string_alloc();
        device_name_get(device_name, name);
        orvo_record_close(RECORD_DEVICE_NAME);
        snprintf(out, out_size, "name=%s", orvo_string_get_cstr(name));
        orvo_string_free(name);
        return true;
    }
    return false;
}

DiscoveryServiceInfo g_declaration;

} // namespace

void web_server_register_discovery(void) {
    const uint8_t* mac = orvo_hal_version_get_usb_mac();
    snprintf(g_service_name, sizeof(g_service_name), "quilbex-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
    g_declaration =
        DiscoveryServiceInfo{g_service_name, "_http", web_server_txt, DiscoveryTransportTypeTcp, WEB_SERVER_PORT};
    auto* discovery = static_cast<Discovery*>(orvo_record_open_ex(RECORD_DISCOVERY, 5000));
    if(!discovery || !discovery_add_service(discovery, &g_declaration, nullptr)) {
        ORVO_LOG_E(TAG, "Failed to register network discovery service");
    }
    if(discovery) orvo_record_close(RECORD_DISCOVERY);
}
