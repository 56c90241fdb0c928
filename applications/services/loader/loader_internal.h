// Loader internals: the object behind the record "loader" and its request messages. Private to the
// loader and its tests.
#pragma once

#include "loader.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/thread.h>
#include <toolbox/api_lock.h>

#include <applications.h>

#ifdef __cplusplus
extern "C" {
#endif

/** app.thread while the lock is held without an application: never the address of a thread. */
#define LOADER_MAGIC_THREAD_VALUE ((OrvoThread*)(uintptr_t)0xDEADBEEFU)

typedef struct {
    char* args;
    OrvoThread* thread;
    bool insomniac;
    size_t priority;
} LoaderAppData;

struct Loader {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* queue;
    OrvoPubSub* pubsub;
    LoaderAppData app;
};

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeSetPriority = 8,
    LoaderMessageTypeGetPriority = 9,
    LoaderMessageTypeMax = 10,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    OrvoString* error_message;
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageCustomSignal;

typedef struct {
    OrvoApiLock api_lock;
    LoaderMessageType type;
    OrvoThreadId caller;
    union {
        LoaderMessageStartByName start;
        LoaderMessageCustomSignal custom_signal;
        OrvoString* application_name;
        size_t* priority;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

/** Builds the loader on the calling thread (which owns its loop). */
Loader* loader_alloc(void);
/** Frees an idle loader whose loop is not running (tests). */
void loader_free(Loader* loader);

/** Searches the settings, system, debug and main application tables, in that order, by name or id. */
const TandrelInternalApplication* loader_find_application_by_name(const char* name);

/** The service entry: builds the loader, publishes "loader", performs the autorun, runs for ever. */
int32_t loader_srv(void* context);

/** The console command "loader". */
void loader_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
