// Web server internals shared by its translation units. Private to the service and its tests.
#pragma once

#include "web_server.h"

/** Registers the HTTP service with the discovery service when it runs. */
void web_server_register_discovery(void);

/** The server's handling of one connection event with `root` as the root list (the server uses
 * its own; tests give theirs). */
void web_server_dispatch_event(struct mg_connection* conn, int ev, void* ev_data, HttpHandlersList* root);
