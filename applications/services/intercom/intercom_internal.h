// Co-processor link internals: the wire frame, the service object and the steps of the service.
// Private to applications/services/intercom (and its tests).
#pragma once

#include "intercom.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <orvo_hal_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_MAX 1019u
#define INTERCOM_META_CHANNEL ((uint8_t)IntercomChannelIdMax)
#define INTERCOM_BAUD_RATE 11250000u
#define INTERCOM_SYNC_TIMEOUT_MS 2000u
#define INTERCOM_PRESENCE_CONFIDENCE 10u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_HEARTBEAT_PERIOD_MS 5000u

// Custom events of the service loop, handled in this order
#define INTERCOM_EVENT_STATUS_CHANGED 1u
#define INTERCOM_EVENT_TX_DONE 2u
#define INTERCOM_EVENT_TX_START 4u

// Thread flags of the receive thread
#define INTERCOM_RX_FLAG_DATA 1u
#define INTERCOM_RX_FLAG_STOP 2u

// Bit 0 of a channel's flags: the peer reported the channel ready (sticky)
#define INTERCOM_CHANNEL_FLAG_READY 1u

/** The frame on the line: always 1024 bytes, little-endian fields. */
typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_MAX];
    uint16_t check;
} IntercomFrame;

typedef enum : uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
} IntercomMetaFrameType;

typedef struct __attribute__((packed)) {
    IntercomChannelId channel_id;
} IntercomMetaFrameChannelReady;

/** Payload of a meta-channel frame (data_size 2). */
typedef struct __attribute__((packed)) {
    IntercomMetaFrameType type;
    union __attribute__((packed)) {
        IntercomMetaFrameChannelReady channel_ready;
    };
} IntercomMetaFrame;

struct IntercomChannel {
    Intercom* owner;
    OrvoEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
};

struct Intercom {
    OrvoEventLoop* event_loop;
    OrvoSemaphore* tx_semaphore;
    OrvoEventLoopTimer* tx_timer;
    OrvoHalSerialHandle* serial;
    OrvoState* state;
    IntercomChannel channels[IntercomChannelIdMax];
    OrvoThread* rx_thread;
    OrvoThread* heartbeat_thread;
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

/** The link's 16-bit check over `count` bytes. */
uint16_t intercom_checksum(const uint8_t* bytes, size_t count);
/** The check over bytes 0 .. data_size + 2 of the frame (data_size taken as stored, at most 1019). */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
/** data_size below 1020 and the check right. */
bool intercom_frame_is_valid(const IntercomFrame* frame);
/** Frames min(size, 1019) bytes for the channel and stores the check; returns the framed count.
 * The rest of `data` is left as it was. */
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size);
/** Writes the frame raw to the log outputs. */
void intercom_dump_frame(const IntercomFrame* frame);

/** What the receive thread does with a frame it accepted as valid (also for tests). */
void intercom_handle_valid_frame(Intercom* intercom, const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
