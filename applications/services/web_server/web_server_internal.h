// Web server internals shared by its translation units. Private to the service and its tests.
#pragma once

#include "web_server.h"

/** Registers the HTTP service with the discovery service when it runs. */
void web_server_register_discovery(void);

/** The server's handling of one connection event with `root` as the root list (the server uses
 * its own; tests give theirs). */
void web_server_dispatch_event(struct mg_connection* conn, int ev, void* ev_data, HttpHandlersList* root);

/** The upload journal: one entry per streamed upload under way (a system folder of the server). */
#define WEB_SERVER_UPLOAD_JOURNAL_PATH "/ext/apps_data/web_server/uploads"
/** Name start of the temporary file that a replacing upload writes beside its target. */
#define WEB_SERVER_UPLOAD_TEMP_PREFIX ".upload-"

/** At start, before the server listens: undoes what the uploads cut off by a reset left (their
 * temporary files are removed, interrupted appends cut back to the old length). */
void web_server_upload_recover(void);

/** The server thread runs at priority Low while any large upload streams in: each upload lowers it
 * once and restores it once; the priority before the first one comes back with the last restore.
 * Server thread only. */
void web_server_priority_lower(void);
void web_server_priority_restore(void);
