// The state publisher's object, its transports and the rate limiter.
#pragma once

#include "state_publisher.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <memory>
#include <vector>

#define TAG "StPubSrv"

#define STATE_PUBLISHER_NO_WAIT UINT32_MAX
#define STATE_PUBLISHER_CONTROL_QUEUE_SIZE 64u
#define STATE_PUBLISHER_PUBLISH_QUEUE_SIZE 16u
#define STATE_PUBLISHER_CONTROL_TIMEOUT_MS 3000u

// Fetch bits: the source is read on the fetch thread.
#define STATE_PUBLISHER_FETCH_POWER 0x01u
#define STATE_PUBLISHER_FETCH_AUDIO 0x02u
#define STATE_PUBLISHER_FETCH_MATTER 0x04u
#define STATE_PUBLISHER_FETCH_UPDATE_CHECK 0x08u
#define STATE_PUBLISHER_FETCH_TIMER 0x10u
#define STATE_PUBLISHER_FETCH_TIMER_PROFILES 0x20u
#define STATE_PUBLISHER_FETCH_BLE 0x80u
#define STATE_PUBLISHER_FETCH_ALL 0xFFu

/** Rate windows are measured on the monotonic tick, so a step of the real-time clock neither
 * silences a transport nor lets it burst. */
typedef struct {
    RateLimiterLimit limit;
    int64_t last_tick_ms;
    uint32_t sent_since_last_tick;
    bool paused;
    /** Messages that carried more than a frame, in this window and in the one before. */
    uint32_t others_since_last_tick;
    uint32_t others_last_window;
    /** Messages of this window that carried a frame (alone or with other updates). */
    uint32_t frames_since_last_tick;
} RateLimiter;

/** Sends what is pending; answers whether a message went out. */
typedef bool (*RateLimiterSendFn)(bool heartbeat, void* context);

/** Answers the milliseconds to wait before another attempt is useful (STATE_PUBLISHER_NO_WAIT for
 * none). */
uint32_t rate_limiter_send_if_allowed(RateLimiter* limiter, int64_t now_ms, RateLimiterSendFn send, void* context,
                                      bool heartbeat);

/** Frames reach at least this many messages a window while key or state messages flow. */
#define STATE_PUBLISHER_MIN_FRAMES 4u

/** A message that would carry only a frame may go out unless it takes a slot this window's key or
 * state messages still need: as many as the window before carried, less those this window sent
 * already, and two more. Below STATE_PUBLISHER_MIN_FRAMES frames in the window it always may.
 * Answers the milliseconds until the window ends when the frame must be held (it rides with the
 * next message or goes out in the next window), STATE_PUBLISHER_NO_WAIT when it may go now. */
uint32_t rate_limiter_frame_wait(RateLimiter* limiter, int64_t now_ms);

using SharedStateUpdate = std::shared_ptr<QVX_State_StateUpdate>;
using SharedStateUpdateArray = std::vector<SharedStateUpdate>;

typedef struct {
    bool valid;
    uint8_t flags;
    uint32_t frame_interval_ms;
    RateLimiter limiter;
    SharedStateUpdateArray seq_updates; // key events in arrival order
    SharedStateUpdateArray state_updates; // indexed by the oneof tag: the newest of each kind
    StatePublisherCallback cb;
    void* cb_context;
} Transport;

typedef struct {
    QVX_State_StateUpdate* data;
    uint8_t stream_flags;
    bool heartbeat;
} PublishMessage;

typedef enum {
    MessageTypeTransportResumed = 0,
} ControlMessageType;

typedef struct {
    uint8_t type;
} ControlMessage;

/** Reads the sources on behalf of the publisher (the collectors). The default reads nothing. */
typedef struct {
    /** Fills state with every kind of state that can be read now (on the caller's thread). */
    void (*collect_all)(StatePublisher* publisher, std::vector<SharedStateUpdate>* updates, void* context);
    /** Handles the raised fetch bits on the fetch thread (stores what it reads). */
    void (*fetch)(StatePublisher* publisher, uint32_t bits, void* context);
    /** Screen frames for one transport class every interval_ms (0: none). Under the transports mutex. */
    void (*set_frame_output)(uint8_t transport_class, uint32_t interval_ms, void* context);
    void* context;
} StatePublisherSources;

struct StatePublisher {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* control_queue;
    OrvoMessageQueue* publish_queue;
    OrvoEventFlag* fetch_event_flags;
    OrvoThreadId thread_id;
    OrvoThread* fetch_thread;
    OrvoEventLoopTimer* heartbeat_timer;
    OrvoEventLoopTimer* rate_limiter_timer;
    StatePublisherSources sources;
    OrvoMutex* transports_mutex;
    Transport transports[STATE_PUBLISHER_MAX_TRANSPORTS];
    int64_t tick_high; // wraps of the 32-bit tick seen so far
    uint32_t tick_last;
};

/** Milliseconds of the monotonic tick, extended to 64 bits. Under the transports mutex. */
int64_t state_publisher_monotonic_ms(StatePublisher* publisher);
/** Raises fetch bits (any thread; never waits). */
void state_publisher_raise_fetch(StatePublisher* publisher, uint32_t bits);
/** Wraps an update in a shared handle that frees it with its buffers. */
SharedStateUpdate state_publisher_share(QVX_State_StateUpdate* update);
/** Encodes a State of the given updates with the current timestamp into a new message on the
 * firmware heap (one reference, the caller's); NULL when it cannot be encoded. */
SharedByteArray state_publisher_encode_updates(const std::vector<SharedStateUpdate>& updates);

/** The object without its thread: for tests that run the loop themselves. */
StatePublisher* state_publisher_alloc(const StatePublisherSources* sources);
