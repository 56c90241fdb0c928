// Web server internals shared by its translation units. Private to the service and its tests.
#pragma once

#include "web_server.h"

/** Registers the HTTP service with the discovery service when it runs. */
void web_server_register_discovery(void);
