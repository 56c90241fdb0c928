// Stream buffers: a byte stream from one writer to one reader, with a trigger level.
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoStreamBuffer OrvoStreamBuffer;

OrvoStreamBuffer* orvo_stream_buffer_alloc(size_t size, size_t trigger_level);
void orvo_stream_buffer_free(OrvoStreamBuffer* stream_buffer);
/** Changes the trigger level (at most the size); false when refused. */
bool orvo_stream_set_trigger_level(OrvoStreamBuffer* stream_buffer, size_t trigger_level);
/** Returns the bytes sent (partial transfers are possible). */
size_t orvo_stream_buffer_send(OrvoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
/** Returns the bytes received. */
size_t orvo_stream_buffer_receive(OrvoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t orvo_stream_buffer_bytes_available(OrvoStreamBuffer* stream_buffer);
size_t orvo_stream_buffer_spaces_available(OrvoStreamBuffer* stream_buffer);
bool orvo_stream_buffer_is_full(OrvoStreamBuffer* stream_buffer);
bool orvo_stream_buffer_is_empty(OrvoStreamBuffer* stream_buffer);
/** OrvoStatusOk, or OrvoStatusError when a reader or writer is blocked on it. */
OrvoStatus orvo_stream_buffer_reset(OrvoStreamBuffer* stream_buffer);

extern const OrvoEventLoopContract orvo_stream_buffer_event_loop_contract;
OrvoEventLoopLink* orvo_stream_buffer_event_loop_get_link(OrvoEventLoopObject* object);
bool orvo_stream_buffer_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
