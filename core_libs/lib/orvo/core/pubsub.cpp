#include "pubsub.h"

#include "check.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

struct OrvoPubSubSubscription {
    OrvoPubSubSubscription* next;
    OrvoPubSubCallback callback;
    void* callback_context;
};

struct OrvoPubSub {
    OrvoPubSubSubscription* items; // newest first
    OrvoMutex* mutex;
};

namespace {

// The channel's mutex is not recursive: a callback that came back into its own channel would wait
// for itself forever. Catch that and stop with a message that says what happened.
void lock(OrvoPubSub* pubsub) {
    const OrvoThreadId owner = orvo_mutex_get_owner(pubsub->mutex);
    if(owner != nullptr && owner == orvo_thread_get_current_id()) {
        orvo_crash("OrvoPubSub: subscribe, unsubscribe or publish from a callback of the same channel");
    }
    orvo_check(orvo_mutex_acquire(pubsub->mutex, OrvoWaitForever) == OrvoStatusOk);
}

void unlock(OrvoPubSub* pubsub) {
    orvo_check(orvo_mutex_release(pubsub->mutex) == OrvoStatusOk);
}

} // namespace

extern "C" {

OrvoPubSub* orvo_pubsub_alloc(void) {
    auto* pubsub = static_cast<OrvoPubSub*>(orvo_malloc(sizeof(OrvoPubSub)));
    pubsub->items = nullptr;
    pubsub->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return pubsub;
}

void orvo_pubsub_free(OrvoPubSub* pubsub) {
    orvo_check(pubsub);
    orvo_check(pubsub->items == nullptr);
    orvo_mutex_free(pubsub->mutex);
    orvo_free(pubsub);
}

OrvoPubSubSubscription* orvo_pubsub_subscribe(OrvoPubSub* pubsub, OrvoPubSubCallback callback, void* callback_context) {
    orvo_check(pubsub);
    orvo_check(callback);
    lock(pubsub);
    auto* item = static_cast<OrvoPubSubSubscription*>(orvo_malloc(sizeof(OrvoPubSubSubscription)));
    item->callback = callback;
    item->callback_context = callback_context;
    item->next = pubsub->items;
    pubsub->items = item;
    unlock(pubsub);
    return item;
}

void orvo_pubsub_unsubscribe(OrvoPubSub* pubsub, OrvoPubSubSubscription* subscription) {
    orvo_check(pubsub);
    orvo_check(subscription);
    lock(pubsub);
    bool found = false;
    for(OrvoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            orvo_free(subscription);
            found = true;
            break;
        }
    }
    orvo_check(found);
    unlock(pubsub);
}

void orvo_pubsub_publish(OrvoPubSub* pubsub, const void* message) {
    orvo_check(pubsub);
    lock(pubsub);
    for(OrvoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    unlock(pubsub);
}

} // extern "C"
