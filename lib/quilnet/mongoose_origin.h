// Whose request a loopback connection carries: the device's own clients that act for someone
// outside (the BLE HTTP tunnel, the MQTT HTTP relay) connect with an origin of their own, and the accepting side learns
// it out of band (from the connecting socket's address, which no request bytes can change), so
// the access decision can judge them instead of trusting them like the device itself.
#pragma once

#include "mongoose.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    MgOriginDevice = 0, /**< the device itself (every connection that did not say otherwise) */
    MgOriginBle = 1, /**< a phone over the BLE HTTP tunnel */
    MgOriginCloud = 2, /**< the cloud through the MQTT HTTP relay */
    MgOriginCount = 3,
} MgOrigin;

/** mg_connect, marking the connection (on the device's loopback only) with `origin`. */
struct mg_connection* mg_connect_from(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data,
                                      MgOrigin origin);

/** The origin of a connection: of an accepted loopback connection, what its peer connected with;
 * MgOriginDevice for every other connection. */
MgOrigin mg_origin(const struct mg_connection* c);

#ifdef __cplusplus
}
#endif
