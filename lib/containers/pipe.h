// Pipes: a bidirectional byte channel with two ends, "Alice" and "Bob", over two stream buffers.
//
// Each end is used by one thread. It can be read and written with blocking calls, watched by an event
// loop (data arrived, space freed, pipe broken) or installed as the calling thread's stdin and stdout.
// Closing or freeing either end breaks the pipe for good.
#pragma once

#include <core/event_loop.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

/** One end of a pipe. */
typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef struct {
    size_t capacity; /**< bytes the end can hold unread */
    size_t trigger_level; /**< bytes that wake a waiting reader */
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/** Bytes sent to Bob are held with Bob's settings, bytes sent to Alice with Alice's. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings);

/** Both ends with the same receive settings. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

PipeRole pipe_role(PipeSide* pipe);

PipeState pipe_state(PipeSide* pipe);

/** Breaks the pipe for both ends. */
void pipe_close(PipeSide* pipe);

/** Frees this end (the pipe is broken from then on); the end must be detached from its event loop.
 * The second end to be freed releases the shared state. */
void pipe_free(PipeSide* pipe);

/** Blocks until every byte is sent or the pipe is broken; returns the bytes sent. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);

/** Blocks until `length` bytes arrived or the pipe is broken; returns the bytes received. */
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

/** Bytes waiting to be received on this end. */
size_t pipe_bytes_available(PipeSide* pipe);

/** Bytes this end can send without blocking. */
size_t pipe_spaces_available(PipeSide* pipe);

/** Makes this end the calling thread's stdout (pipe_send) and stdin (pipe_receive; the stdin time-out
 * is not used). */
void pipe_install_as_stdio(PipeSide* pipe);

/** Attaches the end to an event loop (owner thread of the loop). */
void pipe_attach_to_event_loop(PipeSide* pipe, OrvoEventLoop* loop);

/** Removes the end's subscriptions and detaches it. */
void pipe_detach_from_event_loop(PipeSide* pipe);

/** Context handed to the three callbacks. */
void pipe_set_callback_context(PipeSide* pipe, void* context);

/** Called when bytes arrived. `flags` may hold OrvoEventLoopEventFlagEdge / OrvoEventLoopEventFlagOnce;
 * a NULL callback removes the subscription. The end must be attached. */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, OrvoEventLoopEvent flags);

/** Called when room to send became free. Same rules as the data-arrived callback. */
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, OrvoEventLoopEvent flags);

/** Called when the pipe broke (a close or free of either end). Same rules as the data-arrived callback. */
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, OrvoEventLoopEvent flags);

#ifdef __cplusplus
}
#endif
