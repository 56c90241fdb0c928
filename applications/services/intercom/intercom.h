// The co-processor link: one USART1 line to the network co-processor carrying fixed 1024-byte
// frames on eleven logical channels plus a meta channel (channel readiness, heartbeat).
//
// Clients open record "intercom", open their channel once with a receive callback and send with
// intercom_tx. The link's status (IntercomStatus) is an observable state.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/state.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11, /**< on the wire: the meta channel */
} IntercomChannelId;

typedef enum : uint8_t {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/** Runs on the link's receive thread "IntercomRxSrv", once per received frame of the channel. `data`
 * is valid only during the call (at most 1019 bytes); copy what you keep and return quickly. */
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

/** Stores the callback (may be NULL for send-only channels), then tells the peer this side is
 * ready. Blocks until the link is Ok (for ever if it never comes up). Open a channel once. */
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context);

/** Sends `size` bytes (split into frames of up to 1019) within `timeout_ms`. Waits for the peer's
 * readiness of the channel first. Returns the bytes sent (0 when the channel never became ready). */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms);

/** The state holding the link's IntercomStatus (one byte). */
OrvoState* intercom_get_state(Intercom* intercom);

/** This build's git hash text, sent in the start-up handshake. */
const char* intercom_get_version_string(void);

/** "Input", "Wifi", ... by channel id (0..10). */
const char* intercom_channel_get_name(IntercomChannelId channel_id);

/** Service entry (thread "IntercomSrv"). Never returns. */
int32_t intercom_srv(void* p);

#ifdef __cplusplus
}
#endif
