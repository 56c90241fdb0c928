// The state publisher: turns changes of the device's state into one stream of QVX_State_State
// messages and fans each encoded message out to up to 16 transports (WebSocket, BLE and MQTT
// streams), each with its own rate limit, pause and heartbeat. State updates coalesce per kind
// (the oneof member of QVX_State_StateUpdate), key events keep their order.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <state_stream.h>

#include <vector>

#define RECORD_STATE_PUBLISHER "state_publisher"

#define STATE_PUBLISHER_MAX_TRANSPORTS 16u
/** What state_publisher_add_transport answers when every slot is taken. */
#define STATE_PUBLISHER_TRANSPORT_NONE UINT32_MAX
#define STATE_PUBLISHER_HEARTBEAT_MS 991u
#define STATE_PUBLISHER_MAX_SEQ_UPDATES 128u

typedef enum {
    StatePublisherTransportClassWebSocket = 0,
    StatePublisherTransportClassBLE = 1,
    StatePublisherTransportClassMQTT = 2,
    StatePublisherTransportClassMax = 3,
} StatePublisherTransportClass;

typedef enum {
    StreamFlagWebSocket = 1,
    StreamFlagBLE = 2,
    StreamFlagMQTT = 4,
    StreamFlagAll = 7,
} StreamFlag;

typedef uint32_t StatePublisherTransportHandle;

typedef struct {
    uint32_t period_ms;
    uint32_t max_packet_count;
} RateLimiterLimit;

/** A reference-counted encoded message. Each holder takes its own reference with
 * SharedByteArray_init_set and drops it with SharedByteArray_clear; the last one frees the bytes.
 * The count is atomic, so a reference may be dropped on any thread. */
typedef struct SharedByteArrayData* SharedByteArray;

void SharedByteArray_init_set(SharedByteArray* dst, const SharedByteArray src);
void SharedByteArray_clear(SharedByteArray* array);
const uint8_t* SharedByteArray_data(const SharedByteArray array);
size_t SharedByteArray_size(const SharedByteArray array);

/** Called with the transports mutex held, on the service thread (or the thread that asked for a
 * complete snapshot). Must not block for long; a callback that keeps the message takes its own
 * reference. It may call state_publisher_set_paused. */
typedef void (*StatePublisherCallback)(const SharedByteArray* message, void* context);

typedef struct StatePublisher StatePublisher;

/** A zeroed update from the firmware heap, for state_publisher_schedule/store_state_update. */
QVX_State_StateUpdate* state_publisher_alloc_state_update(void);
/** Frees an update together with the buffers it owns (JSON texts, profiles, frame pixels). */
void state_publisher_free_state_update(QVX_State_StateUpdate* update);
/** A buffer for a bytes field holding a copy of size bytes (firmware heap, owned by the update). */
pb_bytes_array_t* state_publisher_alloc_bytes(const void* data, size_t size);

/** Takes the lowest free slot; when all 16 are taken, logs an error and answers
 * STATE_PUBLISHER_TRANSPORT_NONE. A new transport starts with nothing pending. */
StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
                                                            StatePublisherTransportClass transport_class,
                                                            uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                            StatePublisherCallback cb, void* context);
/** Frees the slot and releases what it had pending. */
void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle);
void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
                                    RateLimiterLimit rate_limit);
/** Un-pausing sends what accumulated while paused. */
void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused);
/** On the caller's thread: sends that transport a State holding every kind of state that can be read
 * now; its pending state updates are dropped before the state is read, key events stay pending. */
void state_publisher_send_complete_snapshot(StatePublisher* publisher, StatePublisherTransportHandle handle);
/** Encodes a State with only the timestamp and the error into buf (replacing its content). */
bool state_publisher_serialize_error_message(StatePublisher* publisher, std::vector<uint8_t>* buf,
                                             QVX_Error_Severity severity, QVX_Error_Cause cause);
/** Queues an update for the given streams without waiting (dropped with a log line when the queue is
 * full). The update belongs to the publisher from then on. Any thread. */
void state_publisher_schedule_state_update(StatePublisher* publisher, QVX_State_StateUpdate* update, uint8_t flags);
/** Stores an update into the matching transports at once on the caller's thread; sends nothing. */
void state_publisher_store_state_update(StatePublisher* publisher, QVX_State_StateUpdate* update, uint8_t flags);

/** The service entry ("StatePublisherSrv"). */
extern "C" int32_t state_publisher_srv(void* p);
