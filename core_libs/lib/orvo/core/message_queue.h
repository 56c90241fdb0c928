// Message queues of fixed-size messages, copied in and out.
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoMessageQueue OrvoMessageQueue;

OrvoMessageQueue* orvo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void orvo_message_queue_free(OrvoMessageQueue* queue);
OrvoStatus orvo_message_queue_put(OrvoMessageQueue* queue, const void* msg_ptr, uint32_t timeout);
OrvoStatus orvo_message_queue_get(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout);
/** Copies the oldest message without removing it; signals nothing. */
OrvoStatus orvo_message_queue_peek(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout);
uint32_t orvo_message_queue_get_capacity(OrvoMessageQueue* queue);
uint32_t orvo_message_queue_get_message_size(OrvoMessageQueue* queue);
uint32_t orvo_message_queue_get_count(OrvoMessageQueue* queue);
uint32_t orvo_message_queue_get_space(OrvoMessageQueue* queue);
OrvoStatus orvo_message_queue_reset(OrvoMessageQueue* queue);

extern const OrvoEventLoopContract orvo_message_queue_event_loop_contract;
OrvoEventLoopLink* orvo_message_queue_event_loop_get_link(OrvoEventLoopObject* object);
bool orvo_message_queue_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
