// Publish/subscribe: synchronous broadcast of a message pointer to the subscribers' callbacks, in
// the publisher's thread, newest subscriber first, one at a time under the channel's lock.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OrvoPubSubCallback)(const void* message, void* context);

typedef struct OrvoPubSub OrvoPubSub;
/** A subscription; its address is its handle. */
typedef struct OrvoPubSubSubscription OrvoPubSubSubscription;

OrvoPubSub* orvo_pubsub_alloc(void);
/** The channel must have no subscribers left. */
void orvo_pubsub_free(OrvoPubSub* pubsub);

/** Adds a subscriber (callback non-NULL) at the head of the list. */
OrvoPubSubSubscription* orvo_pubsub_subscribe(OrvoPubSub* pubsub, OrvoPubSubCallback callback, void* callback_context);

/** Removes and frees a subscription; one not found on this channel stops the system. */
void orvo_pubsub_unsubscribe(OrvoPubSub* pubsub, OrvoPubSubSubscription* subscription);

/** Calls every subscriber, newest first, with (message, context). The message is valid only during
 * the call. A callback must not subscribe, unsubscribe or publish on the same channel: doing so stops
 * the system. */
void orvo_pubsub_publish(OrvoPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
