// Pipes over two stream buffers, with instance semaphores that tell each end when the pipe broke.
#include "pipe.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <new>

namespace {
/** Length of one blocking slice of send and receive, after which the pipe state is checked. */
constexpr OrvoWait PIPE_DEFAULT_STATE_CHECK_PERIOD = static_cast<OrvoWait>(100);
} // namespace

// Both ends point at one instance of this. The pipe is open while instance_count is 1 and
// force_broken is false. Nothing here releases a semaphore or clears the flag, so a broken pipe
// can't reopen.
struct PipeShared {
    OrvoSemaphore* instance_count; /**< max 1, initially 1; watched by Alice */
    OrvoSemaphore* bobs_instance_count; /**< max 1, initially 1; watched by Bob */
    // Held in pipe_free while the semaphores are taken and sides_alive is counted down.
    OrvoMutex* state_transition;
    // Set by pipe_close. pipe_free leaves it alone: there the emptied instance_count marks the
    // pipe as broken.
    std::atomic<bool> force_broken;
    // Starts at 2, one for each end, and is counted down under state_transition.
    int sides_alive;
};

struct PipeSide {
    uint8_t role; /**< PipeRole */
    PipeShared* shared;
    // The same buffer as the peer's receiving one: the two ends hold one pair of buffers, crossed
    // over.
    OrvoStreamBuffer* sending;
    OrvoStreamBuffer* receiving;
    // Set by attach and cleared by detach. The callback setters need it set, pipe_free needs it
    // clear.
    OrvoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // Bounds how long a blocked send or receive takes to look at the pipe state again.
    OrvoWait state_check_period;
};

namespace {

PipeSide* side_alloc(PipeRole role, PipeShared* shared, OrvoStreamBuffer* sending, OrvoStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(orvo_malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = PIPE_DEFAULT_STATE_CHECK_PERIOD;
    return side;
}

// Each end watches a semaphore of its own, so dropping one end's subscription leaves the other
// end's watch in place.
OrvoSemaphore* own_instance_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

/** Takes both instance semaphores without waiting: each end sees Out on its own one. */
void take_instances(PipeShared* shared) {
    // The results are ignored on purpose: the first call takes both counts from 1 to 0, and later
    // calls find 0 and change nothing. A close followed by two frees therefore works.
    // instance_count goes first because pipe_state reads it, so Bob's semaphore empties when the
    // state is already broken.
    orvo_semaphore_acquire(shared->instance_count, 0);
    orvo_semaphore_acquire(shared->bobs_instance_count, 0);
}

void on_data_arrived_trampoline(OrvoEventLoopObject* object, void* context) {
    (void)object;
    orvo_assert(context);
    auto* pipe = static_cast<PipeSide*>(context);
    // Nothing touches the end after the callback returns, so the callback may change its own
    // subscription.
    if(pipe->on_data_arrived) pipe->on_data_arrived(pipe, pipe->callback_context);
}

void on_space_freed_trampoline(OrvoEventLoopObject* object, void* context) {
    (void)object;
    orvo_assert(context);
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_space_freed) pipe->on_space_freed(pipe, pipe->callback_context);
}

void on_pipe_broken_trampoline(OrvoEventLoopObject* object, void* context) {
    (void)object;
    orvo_assert(context);
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_pipe_broken) pipe->on_pipe_broken(pipe, pipe->callback_context);
}

// A direction bit such as OrvoEventLoopEventIn survives the mask and fails the check; 0, Edge,
// Once or both of these pass.
void check_callback_flags(OrvoEventLoopEvent flags) {
    // Only Edge and Once: the direction belongs to the callback.
    orvo_check((flags & ~(OrvoEventLoopEventFlagEdge | OrvoEventLoopEventFlagOnce)) == 0);
}

// Lets the setters and detach run without knowing what was subscribed, for example when an end had
// a data callback but no broken callback.
void unsubscribe_if_subscribed(OrvoEventLoop* loop, OrvoEventLoopObject* object) {
    if(orvo_event_loop_is_subscribed(loop, object)) {
        orvo_event_loop_unsubscribe(loop, object);
    }
}

// The count from pipe_send is dropped, so output that a broken pipe doesn't take is lost without a
// report to the writer.
void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// Blocks until size bytes arrived or the pipe broke, even when the caller passes a time-out of 0.
size_t stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

} // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings) {
    // Placement new is needed because the struct holds a std::atomic, which raw memory doesn't
    // construct. pipe_free undoes it with an explicit destructor call and orvo_free.
    auto* shared = new(orvo_malloc(sizeof(PipeShared))) PipeShared{};
    shared->instance_count = orvo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = orvo_semaphore_alloc(1, 1);
    shared->state_transition = orvo_mutex_alloc(OrvoMutexTypeNormal);
    shared->force_broken.store(false);
    shared->sides_alive = 2;

    OrvoStreamBuffer* alice_to_bob = orvo_stream_buffer_alloc(bob_settings.capacity, bob_settings.trigger_level);
    OrvoStreamBuffer* bob_to_alice = orvo_stream_buffer_alloc(alice_settings.capacity, alice_settings.trigger_level);

    PipeSideBundle bundle;
    // The buffers swap places between these two calls: what Alice sends into is what Bob receives
    // from.
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeRole pipe_role(PipeSide* pipe) {
    orvo_check(pipe);
    return static_cast<PipeRole>(pipe->role);
}

PipeState pipe_state(PipeSide* pipe) {
    orvo_check(pipe);
    if(pipe->shared->force_broken.load()) return PipeStateBroken;
    // Reading instance_count serves both ends, Bob's too, since take_instances empties the two
    // semaphores together.
    return orvo_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

void pipe_close(PipeSide* pipe) {
    orvo_check(pipe);
    // The flag is stored before the semaphores are taken, so a broken callback woken by them
    // already reads PipeStateBroken.
    pipe->shared->force_broken.store(true);
    take_instances(pipe->shared);
}

void pipe_free(PipeSide* pipe) {
    orvo_check(pipe);
    orvo_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;

    // The mutex makes the countdown and the test for zero one step: with both ends freed at once,
    // one sees 2 become 1 and the other 1 become 0.
    orvo_check(orvo_mutex_acquire(shared->state_transition, OrvoWaitForever) == OrvoStatusOk);
    take_instances(shared);
    shared->sides_alive--;
    // Kept in a local because the other end may release the shared state once the mutex is given
    // up. An end that isn't last must not read shared after that.
    const bool last = shared->sides_alive == 0;
    orvo_check(orvo_mutex_release(shared->state_transition) == OrvoStatusOk);

    if(last) {
        // The other end is gone (and was detached before): nothing watches these objects any more.
        orvo_stream_buffer_free(pipe->sending);
        orvo_stream_buffer_free(pipe->receiving);
        orvo_semaphore_free(shared->instance_count);
        orvo_semaphore_free(shared->bobs_instance_count);
        orvo_mutex_free(shared->state_transition);
        // Ends the lifetime begun by placement new; orvo_free releases memory without running a
        // destructor.
        shared->~PipeShared();
        orvo_free(shared);
    }
    orvo_free(pipe);
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    orvo_check(pipe);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        // Nobody reads a broken pipe: what fits still goes in, but no slice waits for room that
        // will never come.
        if(pipe_spaces_available(pipe) == 0 && pipe_state(pipe) == PipeStateBroken) break;
        const size_t moved =
            orvo_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        // A slice that moved nothing on an open pipe only means that the buffer stayed full, so
        // the loop tries again. With 4 bytes of room and 10 to send, the first 4 go in and the
        // rest wait for the reader.
        if(moved == 0 && pipe_state(pipe) == PipeStateBroken) break;
        sent += moved;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    orvo_check(pipe);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        const size_t moved =
            orvo_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        // The state matters only after an empty slice, so a receive begun on a broken pipe first
        // hands out what is buffered. If 3 of 10 bytes are there, it returns 3 after a further
        // slice brings nothing.
        if(moved == 0 && pipe_state(pipe) == PipeStateBroken) break;
        received += moved;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    orvo_check(pipe);
    return orvo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    orvo_check(pipe);
    return orvo_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    orvo_check(pipe);
    // The thread keeps the bare pointer as callback context, so this end must not be freed while
    // the thread can still use its stdio.
    orvo_thread_set_stdout_callback(stdout_write, pipe);
    orvo_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, OrvoEventLoop* loop) {
    orvo_check(pipe);
    orvo_check(loop);
    orvo_check(!pipe->event_loop);
    // Stores the loop and subscribes nothing; the callback setters do that.
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    unsubscribe_if_subscribed(pipe->event_loop, pipe->receiving);
    unsubscribe_if_subscribed(pipe->event_loop, pipe->sending);
    unsubscribe_if_subscribed(pipe->event_loop, own_instance_semaphore(pipe));
    // The callbacks and their context stay stored, but after a new attach nothing fires until a
    // setter subscribes again.
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    orvo_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, OrvoEventLoopEvent flags) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_callback_flags(flags);
    // The old subscription goes first, so a new callback or new flags replace it rather than add
    // to it, and a null callback ends up with none.
    unsubscribe_if_subscribed(pipe->event_loop, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        orvo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | flags),
                                                on_data_arrived_trampoline, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, OrvoEventLoopEvent flags) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_callback_flags(flags);
    unsubscribe_if_subscribed(pipe->event_loop, pipe->sending);
    // Stored before subscribing, so the trampoline finds the new callback from the first event on.
    pipe->on_space_freed = callback;
    if(callback) {
        orvo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventOut | flags),
                                                on_space_freed_trampoline, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, OrvoEventLoopEvent flags) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_callback_flags(flags);
    OrvoSemaphore* instance = own_instance_semaphore(pipe);
    unsubscribe_if_subscribed(pipe->event_loop, instance);
    pipe->on_pipe_broken = callback;
    if(callback) {
        // Out on the instance semaphore: it was taken by a close or free of either end.
        orvo_event_loop_subscribe_semaphore(pipe->event_loop, instance,
                                            static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventOut | flags),
                                            on_pipe_broken_trampoline, pipe);
    }
}
