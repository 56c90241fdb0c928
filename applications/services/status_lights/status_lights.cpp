// The status lights service: API requests become 6-byte commands on the StatusLights channel.
#include "status_lights_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <algorithm>

#define TAG "StatusLights"

static_assert(sizeof(StatusLightsCommand) == 6, "status-light commands are 6 bytes on the wire");

namespace {

StatusLightsStatus status_lights_send(StatusLights* status_lights, const StatusLightsCommand& command) {
    if(!status_lights->intercom_ch) return StatusLightsStatusError;
    const size_t sent = intercom_tx(status_lights->intercom_ch, &command, sizeof(command), STATUS_LIGHTS_TX_TIMEOUT_MS);
    if(sent != sizeof(command)) {
        ORVO_LOG_E(TAG, "Command not sent (%u of %u bytes)", static_cast<unsigned>(sent),
                   static_cast<unsigned>(sizeof(command)));
        return StatusLightsStatusTimeout;
    }
    return StatusLightsStatusOk;
}

StatusLightsStatus status_lights_handle_set_brightness(StatusLights* status_lights, StatusLightsApiMessage* message) {
    status_lights->brightness = std::min<uint8_t>(message->set_brightness.brightness, STATUS_LIGHTS_BRIGHTNESS_MAX);
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdSetBrightness;
    command.set_brightness.brightness = status_lights->brightness;
    return status_lights_send(status_lights, command);
}

StatusLightsStatus status_lights_handle_get_brightness(StatusLights* status_lights, StatusLightsApiMessage* message) {
    *message->get_brightness.brightness = status_lights->brightness;
    return StatusLightsStatusOk;
}

StatusLightsStatus status_lights_handle_run_preset(StatusLights* status_lights, StatusLightsApiMessage* message) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.run_preset.preset = message->run_preset.preset;
    command.run_preset.color = message->run_preset.color;
    return status_lights_send(status_lights, command);
}

using StatusLightsHandler = StatusLightsStatus (*)(StatusLights*, StatusLightsApiMessage*);

const StatusLightsHandler kHandlers[StatusLightsApiMessageTypeMax] = {
    status_lights_handle_set_brightness,
    status_lights_handle_get_brightness,
    status_lights_handle_run_preset,
};

// Hands the answer to the caller waiting on the slot.
void status_lights_answer(StatusLights* status_lights, StatusLightsStatus status) {
    StatusLightsApiMessage* message = &status_lights->api_message;
    *message->status = status;
    api_lock_unlock(message->lock);
}

void status_lights_release(StatusLights* status_lights) {
    orvo_check(orvo_semaphore_release(status_lights->api_semaphore) == OrvoStatusOk);
}

// Runs the request in the slot, answers it and frees the service for the next caller.
void status_lights_run_stored(StatusLights* status_lights) {
    StatusLightsApiMessage* message = &status_lights->api_message;
    orvo_check(message->type < StatusLightsApiMessageTypeMax);
    status_lights->request_stored = false;
    status_lights_answer(status_lights, kHandlers[message->type](status_lights, message));
    status_lights_release(status_lights);
}

void status_lights_init(StatusLights* status_lights) {
    if(status_lights->link_lost) {
        // An Ok reported in the same batch as a later error: the link is gone for good.
        ORVO_LOG_W(TAG, "Link lost, not opening the channel");
        return;
    }
    orvo_check(status_lights->intercom_ch == nullptr);
    // Blocks until the link can send; no data comes back on this channel.
    status_lights->intercom_ch =
        intercom_channel_open(status_lights->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    ORVO_LOG_I(TAG, "Channel open");
    if(status_lights->request_stored) {
        // A request that arrived while the channel was not open yet goes out now.
        status_lights_run_stored(status_lights);
    } else {
        status_lights_release(status_lights);
    }
}

void status_lights_deinit(StatusLights* status_lights) {
    if(status_lights->link_lost) return;
    status_lights->link_lost = true;
    status_lights->intercom_ch = nullptr;
    if(status_lights->request_stored) {
        status_lights->request_stored = false;
        status_lights_answer(status_lights, StatusLightsStatusError);
    }
    // The service stays taken for good, so later callers wait out their time-out as for a link that
    // never came up. When it is free now, take it; when a caller holds it, that caller's request is
    // answered with Error and the service is not freed afterwards.
    orvo_semaphore_acquire(status_lights->api_semaphore, 0);
    ORVO_LOG_W(TAG, "Link lost, status lights unavailable");
}

void status_lights_process(StatusLights* status_lights) {
    if(status_lights->link_lost) {
        // The request that was in progress when the link went down; the service stays taken.
        status_lights_answer(status_lights, StatusLightsStatusError);
        return;
    }
    status_lights->request_stored = true;
    if(status_lights->intercom_ch) status_lights_run_stored(status_lights);
    // Otherwise the request waits in the slot until the channel opens.
}

// Every bit of the batch is handled, by precedence: link lost, then the request, then link Ok.
void status_lights_custom_event_callback(uint32_t events, void* context) {
    auto* status_lights = static_cast<StatusLights*>(context);
    if(events & STATUS_LIGHTS_EVENT_LINK_LOST) status_lights_deinit(status_lights);
    if(events & STATUS_LIGHTS_EVENT_REQUEST) status_lights_process(status_lights);
    if(events & STATUS_LIGHTS_EVENT_LINK_OK) status_lights_init(status_lights);
}

// Runs in the thread that changes the link status: only raises an event.
void status_lights_intercom_state_callback(const void* value, void* context) {
    auto* status_lights = static_cast<StatusLights*>(context);
    const auto status = static_cast<IntercomStatus>(*static_cast<const uint8_t*>(value));
    if(status == IntercomStatusOk) {
        orvo_event_loop_set_custom_event(status_lights->event_loop, STATUS_LIGHTS_EVENT_LINK_OK);
    } else if(status != IntercomStatusUnknown) {
        orvo_event_loop_set_custom_event(status_lights->event_loop, STATUS_LIGHTS_EVENT_LINK_LOST);
    }
}

StatusLights* status_lights_alloc() {
    auto* status_lights = static_cast<StatusLights*>(orvo_malloc(sizeof(StatusLights)));
    status_lights->event_loop = orvo_event_loop_alloc();
    status_lights->api_semaphore = orvo_semaphore_alloc(1, 0);
    status_lights->intercom_ch = nullptr;
    status_lights->api_message = StatusLightsApiMessage{};
    status_lights->brightness = STATUS_LIGHTS_BRIGHTNESS_MAX;
    status_lights->request_stored = false;
    status_lights->link_lost = false;
    orvo_event_loop_set_custom_event_callback(status_lights->event_loop, status_lights_custom_event_callback,
                                              status_lights);
    status_lights->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    status_lights->intercom_sub = orvo_state_subscribe(intercom_get_state(status_lights->intercom),
                                                       status_lights_intercom_state_callback, status_lights);
    orvo_record_create(RECORD_STATUS_LIGHTS, status_lights);
    return status_lights;
}

} // namespace

extern "C" StatusLightsStatus status_lights_request(StatusLights* status_lights, const StatusLightsApiMessage* message) {
    orvo_check(status_lights);
    orvo_check(message);
    if(orvo_semaphore_acquire(status_lights->api_semaphore, STATUS_LIGHTS_REQUEST_TIMEOUT_MS) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Request timed out");
        return StatusLightsStatusTimeout;
    }
    StatusLightsStatus status = StatusLightsStatusError;
    OrvoApiLock lock = api_lock_alloc_locked();
    status_lights->api_message = *message;
    status_lights->api_message.status = &status;
    status_lights->api_message.lock = lock;
    orvo_event_loop_set_custom_event(status_lights->event_loop, STATUS_LIGHTS_EVENT_REQUEST);
    api_lock_wait_unlock_and_free(lock);
    return status;
}

extern "C" StatusLightsStatus status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset,
                                                       Color color) {
    orvo_check(status_lights);
    orvo_check(preset < StatusLightsPresetsCount);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    return status_lights_request(status_lights, &message);
}

extern "C" StatusLightsStatus status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness) {
    orvo_check(status_lights);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeSetBrightness;
    message.set_brightness.brightness = std::min<uint8_t>(brightness, STATUS_LIGHTS_BRIGHTNESS_MAX);
    return status_lights_request(status_lights, &message);
}

extern "C" int32_t status_lights_srv(void* p) {
    (void)p;
    StatusLights* status_lights = status_lights_alloc();
    orvo_event_loop_run(status_lights->event_loop);
    orvo_crash("Status lights service loop ended");
    return 0;
}
