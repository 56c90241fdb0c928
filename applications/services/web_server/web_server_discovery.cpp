// DNS-SD announcement of the HTTP service. The discovery service is not built yet: until it runs,
// the server says so once and serves without the announcement.
#include "web_server_internal.h"

#include <core/log.h>
#include <core/record.h>

#define TAG "WebServer"

void web_server_register_discovery(void) {
    if(!orvo_record_exists("discovery")) {
        ORVO_LOG_E(TAG, "Failed to register network discovery service");
    }
}
