// Sockets of other libraries on a manager's thread: a descriptor that another library owns (the
// MQTT client's socket) is watched by the manager, so its reads and writes run in mg_mgr_poll like
// the manager's own connections; and host names are looked up with the manager's DNS server, under
// the same reachability rule as mg_connect (outside loopback only when the device is online).
#pragma once

#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MG_FD_READ = 1,
    MG_FD_WRITE = 2,
};

struct mg_fd_watch;
/** Called on the manager's thread with what the descriptor is ready for (MG_FD_*). */
typedef void (*mg_fd_fn)(struct mg_fd_watch* watch, unsigned ready, void* arg);

/** Watches `fd` (which stays the caller's) for what `wanted` names; after each call of `fn` the
 * watch is armed again for what is wanted then. */
struct mg_fd_watch* mg_fd_watch_add(struct mg_mgr* mgr, int fd, unsigned wanted, mg_fd_fn fn, void* arg);
/** Changes what is waited for (MG_FD_*; 0 waits for nothing). */
void mg_fd_watch_want(struct mg_fd_watch* watch, unsigned wanted);
/** Stops watching; `fn` is not called again. The descriptor is left open. */
void mg_fd_watch_free(struct mg_fd_watch* watch);

/** Result of a lookup: `error` NULL and the address as text ("a.b.c.d"), or the error text. */
typedef void (*mg_resolve_fn)(const char* error, const char* address, void* arg);
/** Looks up `host` (an address literal needs no lookup); `fn` runs on the manager's thread, from
 * mg_mgr_poll, never from inside this call. An address the device may not reach is an error. */
void mg_resolve(struct mg_mgr* mgr, const char* host, mg_resolve_fn fn, void* arg);

/** A connection without a socket that only receives wake-ups (MG_EV_WAKEUP through mg_wakeup with
 * its id): how other threads hand work to a manager that has no connection of its own to wake. It
 * is closed like any connection (or by mg_mgr_free). */
struct mg_connection* mg_wakeup_listener(struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data);

#ifdef __cplusplus
}
#endif
