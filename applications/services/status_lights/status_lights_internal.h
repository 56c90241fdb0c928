// Status lights internals: the object behind record "status_lights", its request slot and the wire
// command. Private to the service, its command and its tests.
#pragma once

#include "status_lights.h"

#include <intercom.h>

#include <cli/cli_registry.h>
#include <core/event_loop.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <toolbox/api_lock.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Custom events of the service loop. */
#define STATUS_LIGHTS_EVENT_LINK_OK (1U << 0)
#define STATUS_LIGHTS_EVENT_LINK_LOST (1U << 1)
#define STATUS_LIGHTS_EVENT_REQUEST (1U << 2)

/** How long a call waits for the service to be free, and a send for the link. */
#define STATUS_LIGHTS_REQUEST_TIMEOUT_MS 5000U
#define STATUS_LIGHTS_TX_TIMEOUT_MS 5000U

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
} StatusLightsCommandId;

/** The wire command on channel StatusLights, always 6 bytes. */
typedef struct __attribute__((packed)) {
    uint8_t id; /**< StatusLightsCommandId */
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t preset; /**< StatusLightsPreset */
            Color color; /**< b, g, r, a */
        } run_preset;
        struct __attribute__((packed)) {
            uint8_t brightness; /**< 0..100 */
            uint8_t reserved[4];
        } set_brightness;
    };
} StatusLightsCommand;

typedef enum : uint8_t {
    StatusLightsApiMessageTypeSetBrightness = 0,
    StatusLightsApiMessageTypeGetBrightness = 1,
    StatusLightsApiMessageTypeRunPreset = 2,
    StatusLightsApiMessageTypeMax = 3,
} StatusLightsApiMessageType;

/** The single request slot; written by the caller that holds the semaphore. */
typedef struct {
    StatusLightsApiMessageType type;
    StatusLightsStatus* status;
    OrvoApiLock lock;
    union {
        struct {
            uint8_t brightness;
        } set_brightness;
        struct {
            StatusLightsBrightness* brightness;
        } get_brightness;
        struct {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
    };
} StatusLightsApiMessage;

struct StatusLights {
    OrvoEventLoop* event_loop;
    OrvoSemaphore* api_semaphore; /**< max 1, initially 0: taken while a request runs or the link is not ready */
    Intercom* intercom;
    IntercomChannel* intercom_ch; /**< NULL while the link is not Ok */
    OrvoStateSub* intercom_sub;
    StatusLightsApiMessage api_message;
    StatusLightsBrightness brightness;
    /* Service thread only: */
    bool request_stored; /**< a request sits in the slot, to be sent once the channel is open */
    bool link_lost; /**< link errors are final: the service stays unavailable */
};

/** Puts `message` into the slot (once the service is free) and waits for its answer. */
StatusLightsStatus status_lights_request(StatusLights* status_lights, const StatusLightsApiMessage* message);

/** The "status_lights" console command. */
void status_lights_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
