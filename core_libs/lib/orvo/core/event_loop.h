// Event loop: the single-threaded reactor of service and application threads.
//
// A loop belongs to the thread that allocates it. It waits on message queues, stream buffers,
// semaphores and event flags, runs loop timers (event_loop_timer.h), an optional periodic tick
// (event_loop_tick.h), callbacks queued for later and custom event bits raised from any thread or
// interrupt. Every callback runs on the owner thread, one at a time.
#pragma once

#include "base.h"
#include "event_loop_link.h"
#include "event_flag.h"
#include "message_queue.h"
#include "semaphore.h"
#include "stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoEventLoop OrvoEventLoop;

/** Called on the loop's thread when a subscribed object is ready: (object, context). */
typedef void (*OrvoEventLoopEventCallback)(OrvoEventLoopObject* object, void* context);

/** Called once on the loop's thread for a callback queued with orvo_event_loop_pend_callback. */
typedef void (*OrvoEventLoopPendingCallback)(void* context);

/** Receives the custom event bits accumulated since the last call. */
typedef void (*OrvoEventLoopCustomCallback)(uint32_t events, void* context);

/** Allocates a loop owned by the calling thread (must be an OrvoThread). When the thread has no
 * signal callback yet, the loop installs orvo_event_loop_signal_callback, so OrvoSignalExit stops it. */
OrvoEventLoop* orvo_event_loop_alloc(void);

/** Frees a stopped loop. Every subscription must be removed and every timer freed before. */
void orvo_event_loop_free(OrvoEventLoop* loop);

/** Runs the loop on its owner thread until orvo_event_loop_stop. May be called again afterwards. */
void orvo_event_loop_run(OrvoEventLoop* loop);

/** Asks the loop to return from orvo_event_loop_run; any thread or interrupt. */
void orvo_event_loop_stop(OrvoEventLoop* loop);

/** Subscriptions: one per object and loop, naming exactly one of OrvoEventLoopEventIn or
 * OrvoEventLoopEventOut, optionally with OrvoEventLoopEventFlagEdge and/or OrvoEventLoopEventFlagOnce.
 * Without Edge the subscription is level-triggered: the callback runs again on later passes while the
 * object stays ready. Owner thread only. */
void orvo_event_loop_subscribe_message_queue(OrvoEventLoop* loop, OrvoMessageQueue* message_queue,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context);

void orvo_event_loop_subscribe_stream_buffer(OrvoEventLoop* loop, OrvoStreamBuffer* stream_buffer,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context);

void orvo_event_loop_subscribe_semaphore(OrvoEventLoop* loop, OrvoSemaphore* semaphore, OrvoEventLoopEvent event,
                                         OrvoEventLoopEventCallback callback, void* context);

void orvo_event_loop_subscribe_event_flag(OrvoEventLoop* loop, OrvoEventFlag* event_flag, OrvoEventLoopEvent event,
                                          OrvoEventLoopEventCallback callback, void* context);

/** Removes the object's subscription; allowed from inside the object's own callback. */
void orvo_event_loop_unsubscribe(OrvoEventLoop* loop, OrvoEventLoopObject* object);

bool orvo_event_loop_is_subscribed(OrvoEventLoop* loop, OrvoEventLoopObject* object);

/** Queues callback(context) to run once on the loop. Owner thread only. */
void orvo_event_loop_pend_callback(OrvoEventLoop* loop, OrvoEventLoopPendingCallback callback, void* context);

/** Sets the receiver of custom events. Owner thread only. */
void orvo_event_loop_set_custom_event_callback(OrvoEventLoop* loop, OrvoEventLoopCustomCallback callback, void* context);

/** ORs `events` into the loop's custom bits and wakes it; any thread or interrupt. */
void orvo_event_loop_set_custom_event(OrvoEventLoop* loop, uint32_t events);

/** The loop's thread signal handler: OrvoSignalExit stops the loop (context) and returns true. */
bool orvo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif

#include "event_loop_tick.h"
#include "event_loop_timer.h"
