// The Matter service: the main chip's side of the co-processor's Matter stack. One thread handles
// the requests one after the other and every frame the co-processor sends.
#include "matter_internal.h"

#include <orvo_hal_rtc.h>
#include <orvo_hal_version.h>
#include <power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/timer.h>

#include <cstring>
#include <new>

// Requests from other threads enter api_queue, frames from the co-processor enter rx_queue, and
// the event loop thread drains both, so requests and frames are handled without a lock between
// them. Some requests are finished once handled or sent; others hold the thread in
// wait_for_response until the matching frame arrives. Blocking callers share a counted
// MatterApiCall with the service, which lets them leave at their time limit while the service
// still writes its answer. The link's callback only updates atomics and wakes the service, which
// starts the backend again after each return of the link that has no start yet.
#define TAG "Matter"

namespace {

// ---- Calls --------------------------------------------------------------------------------------

MatterApiCall* call_alloc() {
    // Both holds are taken before the message is queued, so neither side can free the call while
    // the other uses it. The status starts as Timeout and keeps that value until process_message
    // writes the result.
    auto* call = new MatterApiCall();
    call->holders = 2; // the caller and the service
    call->status = MatterStatusTimeout;
    call->lock = api_lock_alloc_locked();
    return call;
}

void call_release(MatterApiCall* call) {
    // fetch_sub returns the value before the subtraction: of two holders, the first to leave reads
    // 2 and frees nothing, the second reads 1 and frees the lock and the call. The order in which
    // caller and service leave does not matter.
    if(call->holders.fetch_sub(1) == 1) {
        api_lock_free(call->lock);
        delete call;
    }
}

// Queues an asynchronous request: Timeout when the queue stays full.
MatterStatus post_async(Matter* matter, MatterApiMessage& message) {
    // With no lock set, process_message throws the result away. An Ok from here therefore means
    // only that the request was queued; a later send failure does not reach the caller.
    message.status = nullptr;
    message.lock = nullptr;
    message.call = nullptr;
    const OrvoStatus put = orvo_message_queue_put(matter->api_queue, &message, orvo_ms_to_ticks(MATTER_API_TIMEOUT_MS));
    if(put == OrvoStatusErrorTimeout || put == OrvoStatusErrorResource) return MatterStatusTimeout;
    // A queue that stays full is an ordinary outcome; any other put error stops the system.
    orvo_check(put == OrvoStatusOk);
    return MatterStatusOk;
}

// Queues a blocking request and waits for its answer at most `timeout_ms` (OrvoWaitForever: no
// limit). The answer lands in call->answer and is copied out by the caller.
MatterStatus post_blocking(Matter* matter, MatterApiMessage& message, MatterApiCall* call, uint32_t timeout_ms) {
    message.status = &call->status;
    message.lock = call->lock;
    message.call = call;
    // Taken before the put, so that time spent waiting for room in the queue counts against the
    // caller's limit.
    const uint32_t start = orvo_get_tick();
    const uint32_t put_limit = timeout_ms < MATTER_API_TIMEOUT_MS ? timeout_ms : MATTER_API_TIMEOUT_MS;
    const OrvoStatus put = orvo_message_queue_put(matter->api_queue, &message, orvo_ms_to_ticks(put_limit));
    if(put != OrvoStatusOk) {
        orvo_check(put == OrvoStatusErrorTimeout || put == OrvoStatusErrorResource);
        // This gives up the service's hold, which nobody else would release. The caller's own hold
        // remains, and the public function releases it as it does after a good put.
        call_release(call); // the service never saw it
        return MatterStatusTimeout;
    }
    uint32_t wait = OrvoWaitForever;
    if(timeout_ms != OrvoWaitForever) {
        const uint32_t elapsed = orvo_get_tick() - start;
        const uint32_t limit = orvo_ms_to_ticks(timeout_ms);
        // With a limit of 3000 ticks and 400 spent on the put, 2600 remain. At or past the limit
        // the wait becomes 0, which still picks up an answer that is already there and keeps the
        // unsigned subtraction from wrapping.
        wait = elapsed >= limit ? 0 : limit - elapsed;
    }
    const uint32_t bits = orvo_event_flag_wait(call->lock, API_LOCK_EVENT, OrvoFlagWaitAny | OrvoFlagNoClear, wait);
    // After a failed wait call->status is not read, because the service may be writing it at that
    // moment. The call itself stays valid through the service's hold.
    if(bits & OrvoFlagError) return MatterStatusTimeout;
    return call->status;
}

// ---- Frames -------------------------------------------------------------------------------------

MatterStatus send_frame(Matter* matter, const MatterIntercomFrame& frame) {
    // The channel is opened by init_backend, so until the link has first been Ok, requests that
    // need a frame fail at once with Error instead of waiting.
    if(!matter->intercom_ch) return MatterStatusError;
    // A short count is treated like no send at all, and the caller gets Timeout.
    if(intercom_tx(matter->intercom_ch, &frame, sizeof(frame), MATTER_TX_TIMEOUT_MS) != sizeof(frame)) {
        ORVO_LOG_E(TAG, "Frame %u not sent", static_cast<unsigned>(frame.type));
        return MatterStatusTimeout;
    }
    return MatterStatusOk;
}

// Builds a zeroed frame with one payload byte; requests without an argument pass 0.
MatterStatus send_simple(Matter* matter, MatterIntercomFrameType type, uint8_t value) {
    MatterIntercomFrame frame{};
    frame.type = type;
    frame.payload[0] = value;
    return send_frame(matter, frame);
}

void rx_callback(const void* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The queue copies items of a fixed size from the pointer, so a shorter buffer must be turned
    // away before the put or it would be read past its end.
    if(size != MATTER_FRAME_SIZE) {
        ORVO_LOG_W(TAG, "Dropping frame of %u bytes", static_cast<unsigned>(size));
        return;
    }
    // The link's receive thread never waits here
    if(orvo_message_queue_put(matter->rx_queue, data, 0) != OrvoStatusOk) ORVO_LOG_W(TAG, "Dropping frame");
}

// Copies a text field of the co-processor into `out`, up to `max` characters, always terminated.
void copy_text(char* out, const char* in, size_t field, size_t max) {
    // The search stops at the end of the field, so a field without a terminator is not read beyond
    // its size. `out` needs max + 1 bytes: the callers pass sizeof - 1, which for the 27-byte
    // manual code gives at most 26 characters and the terminator.
    const size_t n = strnlen(in, field < max ? field : max);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// One frame against the waiting request (NULL: none). MatterStatusMax: keep waiting.
MatterStatus handle_frame(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage* waiting) {
    // Only BackendReady and PairingCodes can end a wait, and only for their own request type. The
    // other frames update state or publish events and return MatterStatusMax, so they take effect
    // whether or not a request is waiting.
    switch(frame.type) {
    case MatterIntercomFrameTypeBackendReady:
        if(waiting && waiting->type == MatterApiMessageTypeInitBackend) return MatterStatusOk;
        ORVO_LOG_W(TAG, "BackendReady answers no request, dropped");
        return MatterStatusMax;
    case MatterIntercomFrameTypeSwitchState: {
        const uint8_t state = frame.switch_state.state;
        // Values 0 to 2 pass, so the co-processor may also report Unknown; 3 and above leave the
        // state as it was.
        if(state > MatterSwitchStateOn) {
            ORVO_LOG_W(TAG, "Switch state %u dropped", static_cast<unsigned>(state));
            return MatterStatusMax;
        }
        uint8_t current = MatterSwitchStateUnknown;
        orvo_state_get(matter->switch_state, &current);
        // A repeated report does not set the state again. This is also the place where a switch
        // change becomes visible: the SetSwitchState request sends a frame but leaves the local
        // state alone.
        if(current != state) orvo_state_set(matter->switch_state, &state);
        return MatterStatusMax;
    }
    case MatterIntercomFrameTypePairingCodes: {
        if(!waiting || waiting->type != MatterApiMessageTypeStartCommissioning) {
            ORVO_LOG_W(TAG, "PairingCodes answers no request, dropped");
            return MatterStatusMax;
        }
        // On failure `info` is left unfilled; the caller's own structure stays untouched too,
        // since it is copied only on Ok.
        if(!frame.pairing_codes.success) {
            ORVO_LOG_E(TAG, "Failed to get pairing info");
            return MatterStatusUnprovisioned;
        }
        // Points into the MatterApiCall, not at the caller's memory. The service's hold lasts
        // until process_message has finished, so the fields can be filled even after the caller
        // has timed out.
        MatterCommissioningInfo* info = waiting->data.start_commissioning.info;
        copy_text(info->qr_code, frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code),
                  sizeof(info->qr_code) - 1);
        copy_text(info->manual_code, frame.pairing_codes.manual_code, sizeof(frame.pairing_codes.manual_code),
                  sizeof(info->manual_code) - 1);
        info->window_duration_s = MATTER_WINDOW_DURATION_S;
        return MatterStatusOk;
    }
    case MatterIntercomFrameTypeCommissionStatus: {
        const uint8_t status = frame.commission_status.status;
        if(status >= MatterCommissioningStatusMax) {
            ORVO_LOG_W(TAG, "Commissioning status %u dropped", static_cast<unsigned>(status));
            return MatterStatusMax;
        }
        // The record is updated before the event goes out, and both happen in the service thread.
        // A GetFabrics request handled later sees the same status.
        matter->fabrics.last_status = static_cast<MatterCommissioningStatus>(status);
        matter->fabrics.last_status_at = orvo_hal_rtc_get_timestamp_ms();
        MatterEvent event{};
        event.type = MatterEventTypeCommissioning;
        event.commissioning.status = matter->fabrics.last_status;
        orvo_pubsub_publish(matter->pubsub, &event);
        return MatterStatusMax;
    }
    case MatterIntercomFrameTypeFabricCountUpdate: {
        matter->fabrics.count = frame.fabric_count_update.fabric_count;
        MatterEvent event{};
        event.type = MatterEventTypeFabricCountChanged;
        event.fabric_count = matter->fabrics.count;
        orvo_pubsub_publish(matter->pubsub, &event);
        return MatterStatusMax;
    }
    default:
        // Frames the co-processor does not send, or types beyond the table
        ORVO_LOG_W(TAG, "Frame of type %u dropped", static_cast<unsigned>(frame.type));
        return MatterStatusMax;
    }
}

// Waits up to 5 s for the frame that answers `waiting`; other frames are applied on the way.
MatterStatus wait_for_response(Matter* matter, const MatterApiMessage* waiting) {
    const uint32_t start = orvo_get_tick();
    const uint32_t limit = orvo_ms_to_ticks(MATTER_RESPONSE_TIMEOUT_MS);
    for(;;) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20. Each pass waits only for what is left, so a stream of unrelated frames
        // cannot stretch the limit.
        const uint32_t elapsed = orvo_get_tick() - start;
        if(elapsed >= limit) break;
        MatterIntercomFrame frame;
        // Frames are taken straight from rx_queue because the loop cannot call rx_queue_callback
        // while this function holds its thread. For the same reason no second request starts
        // before this one has its answer or times out.
        if(orvo_message_queue_get(matter->rx_queue, &frame, limit - elapsed) != OrvoStatusOk) break;
        const MatterStatus status = handle_frame(matter, frame, waiting);
        if(status != MatterStatusMax) return status;
    }
    ORVO_LOG_E(TAG, "No answer to request %u", static_cast<unsigned>(waiting->type));
    return MatterStatusTimeout;
}

// ---- Requests -----------------------------------------------------------------------------------

// Opens the channel once the link is Ok (waiting at most `wait_ms` for it) and sends the
// Initialization frame. Pending after a good send.
MatterStatus init_backend(Matter* matter, uint32_t wait_ms, OrvoSemaphore* link_ok) {
    // The channel is opened once and kept; when the link comes back, only the Initialization frame
    // is sent again.
    if(!matter->intercom_ch) {
        // A link that is already Ok skips the semaphore. Without a semaphore (the call from
        // custom_event_callback) a link that is down ends the attempt at once.
        if(!matter->link_ok.load() &&
           (!link_ok || orvo_semaphore_acquire(link_ok, orvo_ms_to_ticks(wait_ms)) != OrvoStatusOk)) {
            ORVO_LOG_W(TAG, "Co-processor link not ready, Matter waits for it");
            return MatterStatusError;
        }
        matter->intercom_ch = intercom_channel_open(matter->intercom, IntercomChannelIdMatter, rx_callback, matter);
    }
    // Noted before the declaration is read and the frame is sent, so a failed attempt also counts
    // as the start for this link-up. If the link returns again during the attempt, link_ups moves
    // ahead and custom_event_callback starts the backend once more.
    matter->initialised_for = matter->link_ups.load();
    if(matter->cert_config.actual >= MatterCertificationTypeMax) return MatterStatusBadConfig;
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeInitialization;
    const size_t length = matter_certification_read_cd(matter->cert_config.actual, frame.initialization.cd_data,
                                                       sizeof(frame.initialization.cd_data));
    // A length of 0 means the declaration could not be read; nothing is sent in that case.
    if(length == 0) {
        ORVO_LOG_E(TAG, "Failed to read certification data file");
        return MatterStatusFsError;
    }
    ORVO_LOG_D(TAG, "Certification data file read success");
    frame.initialization.cd_length = static_cast<uint16_t>(length);
    const uint8_t hw_version = orvo_hal_version_get_hw_version();
    if(hw_version == 0) {
        frame.initialization.hardware_version_num = MATTER_FALLBACK_HW_VERSION;
        // The frame was zeroed above and at most MATTER_HW_VERSION_STR_MAX - 1 characters are
        // copied, so the byte after a cut-off text is still zero.
        std::strncpy(frame.initialization.hardware_version_str, MATTER_FALLBACK_HW_VERSION_STR,
                     MATTER_HW_VERSION_STR_MAX - 1);
    } else {
        frame.initialization.hardware_version_num = hw_version;
        std::strncpy(frame.initialization.hardware_version_str, orvo_hal_version_get_hw_version_code(),
                     MATTER_HW_VERSION_STR_MAX - 1);
    }
    const MatterStatus sent = send_frame(matter, frame);
    // MatterStatusMax stands for "sent, answer pending" and makes the caller go on to
    // wait_for_response. It must not reach an API caller as a result.
    return sent == MatterStatusOk ? MatterStatusMax : sent;
}

void reboot_timer_callback(void* context) {
    (void)context;
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    orvo_record_close(RECORD_POWER);
}

MatterStatus handle_request(Matter* matter, const MatterApiMessage& message, OrvoSemaphore* link_ok) {
    switch(message.type) {
    case MatterApiMessageTypeInitBackend:
        return init_backend(matter, MATTER_LINK_WAIT_MS, link_ok);
    case MatterApiMessageTypeSetSwitchState: {
        uint8_t current = MatterSwitchStateUnknown;
        orvo_state_get(matter->switch_state, &current);
        // Compared with the last state the co-processor reported, not the last one requested.
        // Asking for On while On is reported sends nothing and gives Ok.
        if(current == message.data.set_switch_state.state) return MatterStatusOk;
        return send_simple(matter, MatterIntercomFrameTypeSwitchState, message.data.set_switch_state.state);
    }
    case MatterApiMessageTypeSetSwitchStartupMode:
        return send_simple(matter, MatterIntercomFrameTypeSwitchStartupMode, message.data.set_switch_startup_mode.mode);
    case MatterApiMessageTypeStartCommissioning: {
        // Ok is not returned here, since the codes come in a later PairingCodes frame.
        const MatterStatus sent = send_simple(matter, MatterIntercomFrameTypeCommission, 0);
        return sent == MatterStatusOk ? MatterStatusMax : sent;
    }
    // Answered from the service's own record without asking the co-processor. Going through the
    // queue gives a copy that no frame can change halfway.
    case MatterApiMessageTypeGetFabrics:
        *message.data.get_fabrics.fabrics = matter->fabrics;
        return MatterStatusOk;
    case MatterApiMessageTypeFactoryReset: {
        const MatterStatus sent = send_simple(matter, MatterIntercomFrameTypeReset, 0);
        if(sent != MatterStatusOk) return sent;
        // Only a reset that was sent gets this far. Subscribers are told before the timer starts,
        // and the delay leaves time for the answer to reach the caller. With Manually there is
        // neither event nor timer.
        if(message.data.factory_reset.reboot_mode == MatterRebootAutomatically) {
            MatterEvent event{};
            event.type = MatterEventTypeWillReboot;
            orvo_pubsub_publish(matter->pubsub, &event);
            orvo_timer_start(matter->reboot_timer, orvo_ms_to_ticks(MATTER_REBOOT_DELAY_MS));
        }
        return MatterStatusOk;
    }
    default:
        orvo_crash("Unknown Matter request");
    }
}

void process_message(Matter* matter, const MatterApiMessage& message) {
    MatterStatus status = handle_request(matter, message, matter->link_ok_sem);
    if(status == MatterStatusMax) status = wait_for_response(matter, &message);
    if(message.lock) {
        // The status must be written before the unlock, because the caller reads it as soon as it
        // wakes. The hold goes last: the lock belongs to the call and may be freed with it.
        orvo_check(message.status);
        *message.status = status;
        api_lock_unlock(message.lock);
        call_release(message.call);
    }
}

void api_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* matter = static_cast<Matter*>(context);
    MatterApiMessage message;
    while(orvo_message_queue_get(matter->api_queue, &message, 0) == OrvoStatusOk) process_message(matter, message);
}

void rx_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* matter = static_cast<Matter*>(context);
    // Nothing is waiting here, so a BackendReady or PairingCodes frame that arrives after its
    // request timed out is logged and dropped.
    MatterIntercomFrame frame;
    while(orvo_message_queue_get(matter->rx_queue, &frame, 0) == OrvoStatusOk) handle_frame(matter, frame, nullptr);
}

// Link status (in the link's thread): counts the returns to Ok and wakes the service for each.
void link_status_callback(const void* value, void* context) {
    auto* matter = static_cast<Matter*>(context);
    const bool ok = *static_cast<const uint8_t*>(value) == IntercomStatusOk;
    // The exchange yields the previous status, so repeated Ok reports count once and only a change
    // from not Ok to Ok goes on.
    const bool was_ok = matter->link_ok.exchange(ok);
    if(ok && !was_ok) {
        // Counted before the semaphore and the event, so a service woken by either already reads
        // the new number.
        matter->link_ups.fetch_add(1);
        orvo_semaphore_release(matter->link_ok_sem);
        orvo_event_loop_set_custom_event(matter->event_loop, MATTER_LOOP_EVENT_LINK_UP);
    }
}

// The link came (back) to Ok: start the backend again, unless it was already started for it.
void custom_event_callback(uint32_t events, void* context) {
    auto* matter = static_cast<Matter*>(context);
    if(!(events & MATTER_LOOP_EVENT_LINK_UP)) return;
    // With link_ups at 2 and initialised_for at 1 the backend is started; with both at 2 a queued
    // InitBackend request has already dealt with this link-up. A link that has dropped again is
    // left for its next return.
    if(!matter->link_ok.load() || matter->initialised_for == matter->link_ups.load()) return;
    ORVO_LOG_I(TAG, "Co-processor link is up, starting the Matter backend");
    // Serves only to tell wait_for_response which answer is expected. No caller is behind it, so
    // the result ends in the log.
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeInitBackend;
    MatterStatus status = init_backend(matter, 0, nullptr);
    if(status == MatterStatusMax) status = wait_for_response(matter, &message);
    if(status != MatterStatusOk) ORVO_LOG_E(TAG, "Matter backend not started: %u", static_cast<unsigned>(status));
}

void switch_log_callback(const void* value, void* context) {
    (void)context;
    const uint8_t state = *static_cast<const uint8_t*>(value);
    if(state == MatterSwitchStateOff || state == MatterSwitchStateOn) {
        ORVO_LOG_I(TAG, "Switch state: %s", state == MatterSwitchStateOn ? "ON" : "OFF");
    }
}

} // namespace

// ---- Life -----------------------------------------------------------------------------------------

Matter* matter_alloc(void) {
    auto* matter = new Matter();
    matter->event_loop = orvo_event_loop_alloc();
    matter->api_queue = orvo_message_queue_alloc(MATTER_API_QUEUE_SIZE, sizeof(MatterApiMessage));
    matter->rx_queue = orvo_message_queue_alloc(MATTER_RX_QUEUE_SIZE, sizeof(MatterIntercomFrame));
    matter->pubsub = orvo_pubsub_alloc();
    matter->switch_state = orvo_state_alloc(sizeof(uint8_t));
    matter->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    matter->reboot_timer = orvo_timer_alloc(reboot_timer_callback, OrvoTimerTypeOnce, matter);
    orvo_event_loop_subscribe_message_queue(matter->event_loop, matter->api_queue, OrvoEventLoopEventIn,
                                            api_queue_callback, matter);
    orvo_event_loop_subscribe_message_queue(matter->event_loop, matter->rx_queue, OrvoEventLoopEventIn,
                                            rx_queue_callback, matter);
    orvo_event_loop_set_custom_event_callback(matter->event_loop, custom_event_callback, matter);
    orvo_state_subscribe(matter->switch_state, switch_log_callback, matter);
    matter_certification_read_config(&matter->cert_config);
    if(matter->cert_config.actual >= MatterCertificationTypeMax) ORVO_LOG_E(TAG, "Failed to load certification config");
    // Must exist before the link subscription, whose callback releases it and also uses the event
    // loop.
    matter->link_ok_sem = orvo_semaphore_alloc(1, 0);
    matter->link_sub = orvo_state_subscribe(intercom_get_state(matter->intercom), link_status_callback, matter);
    // The subscription reported the present status: a link that is Ok now is the first link-up
    return matter;
}

void matter_free(Matter* matter) {
    // Goes first, so that the link's callback no longer reaches the semaphore and the event loop
    // freed below.
    orvo_state_unsubscribe(matter->link_sub);
    orvo_semaphore_free(matter->link_ok_sem);
    orvo_timer_free(matter->reboot_timer);
    // Both queues leave the loop before the loop and the queues are freed.
    orvo_event_loop_unsubscribe(matter->event_loop, matter->api_queue);
    orvo_event_loop_unsubscribe(matter->event_loop, matter->rx_queue);
    orvo_event_loop_free(matter->event_loop);
    orvo_message_queue_free(matter->api_queue);
    orvo_message_queue_free(matter->rx_queue);
    orvo_pubsub_free(matter->pubsub);
    orvo_record_close(RECORD_INTERCOM);
    delete matter;
}

extern "C" {

OrvoState* matter_get_switch_state(Matter* matter) {
    orvo_check(matter);
    return matter->switch_state;
}

OrvoPubSub* matter_get_pubsub(Matter* matter) {
    orvo_check(matter);
    return matter->pubsub;
}

void matter_get_certification_config(Matter* matter, MatterCertificationConfig* out) {
    orvo_check(matter && out);
    *out = matter->cert_config;
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    orvo_check(matter);
    // Checked in the caller's thread, so a bad value stops the system at its source and not later
    // in the service.
    orvo_check(state <= MatterSwitchStateOn);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchState;
    message.data.set_switch_state.state = state;
    return post_async(matter, message);
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    orvo_check(matter);
    orvo_check(mode < MatterSwitchStartupModeMax);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchStartupMode;
    message.data.set_switch_startup_mode.mode = mode;
    return post_async(matter, message);
}

void matter_init_backend(Matter* matter) {
    orvo_check(matter);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeInitBackend;
    post_async(matter, message);
}

MatterStatus matter_factory_reset_timed(Matter* matter, MatterReboot reboot_mode, uint32_t timeout_ms) {
    orvo_check(matter);
    orvo_check(reboot_mode <= MatterRebootManually);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeFactoryReset;
    message.data.factory_reset.reboot_mode = reboot_mode;
    MatterApiCall* call = call_alloc();
    // Timeout does not prove that the reset was not done: once queued, the request stays in the
    // queue and is carried out even if the caller has left, including the automatic reboot.
    const MatterStatus status = post_blocking(matter, message, call, timeout_ms);
    call_release(call);
    return status;
}

MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot_mode) {
    return matter_factory_reset_timed(matter, reboot_mode, OrvoWaitForever);
}

MatterStatus matter_enable_commissioning_timed(Matter* matter, MatterCommissioningInfo* info, uint32_t timeout_ms) {
    orvo_check(matter && info);
    MatterApiCall* call = call_alloc();
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeStartCommissioning;
    // The service gets the address inside the call and not `info`, which may be gone from the
    // caller's stack when a late answer arrives.
    message.data.start_commissioning.info = &call->answer.info;
    const MatterStatus status = post_blocking(matter, message, call, timeout_ms);
    if(status == MatterStatusOk) *info = call->answer.info;
    call_release(call);
    return status;
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info) {
    // No limit on the caller's side, yet the wait for the co-processor's answer still ends after
    // MATTER_RESPONSE_TIMEOUT_MS in wait_for_response.
    return matter_enable_commissioning_timed(matter, info, OrvoWaitForever);
}

MatterStatus matter_get_commissioned_fabrics_timed(Matter* matter, MatterCommissionedFabrics* fabrics,
                                                   uint32_t timeout_ms) {
    orvo_check(matter && fabrics);
    MatterApiCall* call = call_alloc();
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeGetFabrics;
    message.data.get_fabrics.fabrics = &call->answer.fabrics;
    // The answer needs no frame, but the request still waits its turn behind earlier ones, which
    // may themselves be waiting for the co-processor.
    const MatterStatus status = post_blocking(matter, message, call, timeout_ms);
    if(status == MatterStatusOk) *fabrics = call->answer.fabrics;
    call_release(call);
    return status;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics) {
    return matter_get_commissioned_fabrics_timed(matter, fabrics, OrvoWaitForever);
}

int32_t matter_srv(void* context) {
    (void)context;
    Matter* matter = matter_alloc();
    // Queued before the record is created, so it stands ahead of the requests of clients that find
    // the service through the record.
    matter_init_backend(matter);
    orvo_record_create(RECORD_MATTER, matter);
    orvo_event_loop_run(matter->event_loop);
    return 0;
}

} // extern "C"
