#include "state.h"

#include "check.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

#include <cstring>

struct OrvoStateSub {
    OrvoState* state;
    OrvoStateCallback callback;
    void* context;
    OrvoStateSub* prev;
    OrvoStateSub* next;
};

struct OrvoState {
    OrvoMutex* mutex;
    OrvoStateSub* sub_head; // in subscription order
    OrvoStateSub* sub_tail;
    size_t item_size;
    alignas(8) uint8_t item[];
};

namespace {

bool held_by_caller(OrvoState* state) {
    const OrvoThreadId owner = orvo_mutex_get_owner(state->mutex);
    return owner != nullptr && owner == orvo_thread_get_current_id();
}

void lock(OrvoState* state) {
    // The lock is not recursive: a subscriber that touches its own state from its callback would
    // wait on itself until the lock time-out. Stop at once with a message that says so.
    if(held_by_caller(state)) orvo_crash("OrvoState: state used from inside its own subscriber");
    orvo_check(orvo_mutex_acquire(state->mutex, ORVO_STATE_LOCK_TIMEOUT_MS) == OrvoStatusOk);
}

void unlock(OrvoState* state) {
    orvo_check(orvo_mutex_release(state->mutex) == OrvoStatusOk);
}

void notify(OrvoState* state) {
    for(OrvoStateSub* sub = state->sub_head; sub; sub = sub->next) {
        sub->callback(state->item, sub->context);
    }
}

OrvoStateSub* add_sub(OrvoState* state, OrvoStateCallback callback, void* context) {
    auto* sub = static_cast<OrvoStateSub*>(orvo_malloc(sizeof(OrvoStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    sub->prev = state->sub_tail;
    sub->next = nullptr;
    if(state->sub_tail) {
        state->sub_tail->next = sub;
    } else {
        state->sub_head = sub;
    }
    state->sub_tail = sub;
    return sub;
}

} // namespace

extern "C" {

OrvoState* orvo_state_alloc(size_t item_size) {
    orvo_check(item_size != 0);
    auto* state = static_cast<OrvoState*>(orvo_malloc(sizeof(OrvoState) + item_size));
    state->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    state->sub_head = nullptr;
    state->sub_tail = nullptr;
    state->item_size = item_size;
    return state;
}

void orvo_state_free(OrvoState* state) {
    orvo_check(state);
    orvo_check(state->sub_head == nullptr);
    orvo_mutex_free(state->mutex);
    orvo_free(state);
}

void orvo_state_set(OrvoState* state, const void* value) {
    orvo_check(state);
    orvo_check(value);
    lock(state);
    memcpy(state->item, value, state->item_size);
    notify(state);
    unlock(state);
}

void orvo_state_get(OrvoState* state, void* out) {
    orvo_check(state);
    orvo_check(out);
    lock(state);
    memcpy(out, state->item, state->item_size);
    unlock(state);
}

void* orvo_state_acquire(OrvoState* state) {
    orvo_check(state);
    lock(state);
    return state->item;
}

void orvo_state_release(OrvoState* state) {
    orvo_check(state);
    orvo_check(held_by_caller(state));
    notify(state);
    unlock(state);
}

OrvoStateSub* orvo_state_subscribe(OrvoState* state, OrvoStateCallback callback, void* context) {
    orvo_check(state);
    orvo_check(callback);
    lock(state);
    OrvoStateSub* sub = add_sub(state, callback, context);
    callback(state->item, context);
    unlock(state);
    return sub;
}

OrvoStateSub* orvo_state_get_subscribe(OrvoState* state, void* out, OrvoStateCallback callback, void* context) {
    orvo_check(state);
    orvo_check(callback);
    lock(state);
    OrvoStateSub* sub = add_sub(state, callback, context);
    if(out) memcpy(out, state->item, state->item_size);
    unlock(state);
    return sub;
}

void orvo_state_unsubscribe(OrvoStateSub* sub) {
    orvo_check(sub);
    OrvoState* state = sub->state;
    orvo_check(state);
    lock(state);
    if(sub->prev) {
        sub->prev->next = sub->next;
    } else {
        state->sub_head = sub->next;
    }
    if(sub->next) {
        sub->next->prev = sub->prev;
    } else {
        state->sub_tail = sub->prev;
    }
    unlock(state);
    orvo_free(sub);
}

} // extern "C"
