// Loader: runs the one foreground application of the system, in a thread of its own, and keeps the
// lock that lets a command of the command line run alone. Record "loader".
#pragma once

#include <core/pubsub.h>
#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    /** Defined for subscribers; this loader does not publish it. */
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
    LoaderEventTypePriorityChanged = 3,
} LoaderEventType;

/** Published on the loader's pubsub, in the loader thread. */
typedef struct {
    uint8_t type; /**< LoaderEventType */
    size_t priority; /**< the new priority for PriorityChanged, 0 otherwise */
} LoaderEvent;

/** Starts the application found by name or application id. `args` may be NULL; `error_message`,
 * when given, receives the outcome text. */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, OrvoString* error_message);

/** Asks the running application to exit (thread signal OrvoSignalExit). */
LoaderStatus loader_stop(Loader* loader);

/** Takes the lock; false while an application runs or the lock is already held. */
bool loader_lock(Loader* loader);

/** Releases the lock; it must be held. */
void loader_unlock(Loader* loader);

/** True while an application runs or the lock is held. */
bool loader_is_locked(Loader* loader);

/** True and the running application's thread name in `name` when one runs. */
bool loader_get_application_name(Loader* loader, OrvoString* name);

/** The running application's answer to the thread signal; false when none runs. */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);

/** Only the running application's own threads (same application id) may set its priority. */
bool loader_set_priority(Loader* loader, size_t priority);

/** The running application's priority; 0 when none runs. */
size_t loader_get_priority(Loader* loader);

/** The channel of LoaderEvents. Subscribers run in the loader thread and must not call the loader. */
OrvoPubSub* loader_get_pubsub(Loader* loader);

#ifdef __cplusplus
}
#endif
