// The kivo application's core: its event loop, the input, event and request queues, the scene
// manager over the application's scene table, the configuration in use and its theme.
//
// Everything here runs on the application thread except kivo_app_core_put_back_key (input
// callbacks), kivo_send_custom_event_nonblocking (callbacks of other services) and the requests of
// the "kivo_app" endpoint. The application never waits for room in its own queues: an event it
// sends to itself while the event queue is full is kept in order and delivered after the queued
// ones.
#pragma once

#include "kivo_app_tables.h"

#include <kivo_app_api.h>
#include <kivo_theme.h>
#include <input.h>
#include <scene_manager.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_APP_INPUT_QUEUE_SIZE 8U
#define KIVO_APP_EVENT_QUEUE_SIZE 8U
/** Longest wait of a non-blocking custom event for room in the queue, in ticks. */
#define KIVO_APP_CUSTOM_EVENT_NONBLOCKING_TIMEOUT 2U

typedef struct KivoAppCorePending KivoAppCorePending;

typedef struct {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< InputEvent */
    OrvoMessageQueue* event_queue; /**< uint32_t custom events */
    KivoAppApi* api; /**< published as the record "kivo_app" by kivo_app_core_start */
    SceneManager* scene_manager;
    KivoTheme* theme;
    KivoAppRunMode run_mode;
    KivoAppConfig config;
    KivoAppPresetId preset_id;
    bool show_timer_requested;
    OrvoThreadId thread_id; /**< the application thread */
    KivoAppCorePending* pending; /**< events sent to itself while the event queue was full */
    bool record_created;
    bool stopped; /**< requests are refused: the application is leaving */
} KivoAppCore;

/** On the application thread. `scenes` has KivoAppSceneIdCount entries; `scene_context` is what
 * every scene handler receives. */
KivoAppCore* kivo_app_core_alloc(const char* args, const SceneArray* scenes, void* scene_context);
/** Publishes "kivo_app"; in run mode Normal enters the Start scene. */
void kivo_app_core_start(KivoAppCore* core);
/** Leaving, first step: answers queued requests with Aborted (later ones time out) and withdraws
 * "kivo_app" (waits until no holder has it open). */
void kivo_app_core_stop(KivoAppCore* core);
/** Leaving, second step: frees the scene manager, running the current scene's exit handler. */
void kivo_app_core_leave_scene(KivoAppCore* core);
/** Runs the steps not run yet, then frees everything. */
void kivo_app_core_free(KivoAppCore* core);

/** Application thread: takes a copy of the configuration, loads its theme (the default theme when
 * that fails, with a warning) and sends AppConfigChanged. */
void kivo_app_core_set_config(KivoAppCore* core, const KivoAppConfig* config);

/** Input callback side: queues a short Back press without waiting; true when it was taken. */
bool kivo_app_core_put_back_key(KivoAppCore* core, const InputEvent* event);

/** On the application thread: never waits (see above). From another thread: as the non-blocking form. */
void kivo_send_custom_event(KivoAppCore* core, uint32_t event);
/** Waits at most 2 ticks for room, then drops the event with a warning. */
void kivo_send_custom_event_nonblocking(KivoAppCore* core, uint32_t event);

/** Back to the Start scene when it is on the scene stack; false otherwise. */
bool kivo_return_to_start_scene(KivoAppCore* core);
/** Stops the event loop: the application ends. */
void kivo_exit(KivoAppCore* core);
const KivoAppGlobalPreset* kivo_get_global_preset(const KivoAppCore* core);
KivoTimerProfileId kivo_get_profile_id(const KivoAppCore* core);

#ifdef __cplusplus
}
#endif
