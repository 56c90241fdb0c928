// The co-processor link service: start-up handshake, the status machine, the transmit path on the
// service thread, the receive thread and the heartbeat thread.
#include "intercom_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/state.h>
#include <orvo_hal_power.h>
#include <orvo_hal_serial_control.h>
#include <version/version.h>

#include <stdlib.h>
#include <string.h>

// Runs the link to the co-processor. The service thread resets the peer, proves the line with a
// presence check and an echoed version string, then starts the receive and heartbeat threads.
// Senders build frames in the single shared tx_frame while holding tx_semaphore, and the service
// loop starts the DMA transfer and gives the semaphore back on completion. Received frames go from
// rx_frame to the channel's callback on the receive thread. Every change of the observable status
// returns to the loop as an event; an error status halts reception and suspends the service for
// good.
#define TAG "Intercom"
#define TAG_SYNC "IntercomSync"
#define TAG_META "IntercomMeta"
#define TAG_CHANNEL "IntercomChannel"

namespace {

constexpr uint32_t kRxThreadStack = 2048;
constexpr uint32_t kHeartbeatThreadStack = 768;
// Polls of the receiver before the handshake gives the processor away for a tick
constexpr uint32_t kHandshakeSpinPolls = 256;

// Indexed by IntercomChannelId, so the order must follow the enum. A name left out at the end
// would be a null pointer, which the log calls would then print with %s.
const char* const kChannelNames[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

IntercomStatus intercom_status(Intercom* intercom) {
    IntercomStatus status;
    orvo_state_get(intercom->state, &status);
    return status;
}

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    orvo_state_set(intercom->state, &status);
}

// ---- Transmit -----------------------------------------------------------------------------------

// Takes the transmit frame within `timeout_ticks`, frames the data in the caller's thread and hands
// the frame to the service thread. Returns the framed byte count, or 0.
size_t intercom_tx_internal(Intercom* intercom, uint8_t channel_id, const void* data, size_t size,
                            uint32_t timeout_ticks) {
    if(orvo_semaphore_acquire(intercom->tx_semaphore, timeout_ticks) != OrvoStatusOk) return 0;
    const size_t framed = intercom_build_frame(&intercom->tx_frame, channel_id, data, size);
    // Must follow the build: once the event is set, the service thread may start DMA from
    // tx_frame, so the caller no longer touches it.
    orvo_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_START);
    return framed;
}

// Waits without limit for the transmit frame, so before the link is up it blocks until
// intercom_begin_operation releases the semaphore.
void intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta) {
    const size_t framed = intercom_tx_internal(intercom, INTERCOM_META_CHANNEL, meta, sizeof(*meta), OrvoWaitForever);
    orvo_check(framed == sizeof(*meta), "Intercom: meta frame not framed");
}

// Interrupt context
void intercom_serial_tx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialTxEvent event, void* context) {
    (void)handle;
    auto* intercom = static_cast<Intercom*>(context);
    if(event & OrvoHalSerialTxEventComplete) {
        // Only posts an event; stopping the timer and releasing the semaphore are left to the
        // service thread.
        orvo_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_DONE);
    }
}

// Fires when TX_DONE has not been handled within 1000 ms of TX_START. A frame needs about 0.91 ms
// at 11250000 baud with 10 bits per byte, so this means a stalled line, for example a peer holding
// CTS off.
void intercom_tx_timer_callback(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    intercom_set_status(intercom, IntercomStatusErrorTimeout);
}

// ---- Receive ------------------------------------------------------------------------------------

// Interrupt context
void intercom_serial_rx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event, void* context) {
    (void)handle;
    if(event & OrvoHalSerialRxEventData) {
        orvo_thread_flags_set(orvo_thread_get_id(static_cast<OrvoThread*>(context)), INTERCOM_RX_FLAG_DATA);
    }
}

// Runs in whichever thread changes the status, so it only flags the receive thread, which then
// stops its own DMA.
void intercom_rx_status_callback(const void* value, void* context) {
    const auto status = *static_cast<const IntercomStatus*>(value);
    if(status != IntercomStatusOk) {
        orvo_thread_flags_set(orvo_thread_get_id(static_cast<OrvoThread*>(context)), INTERCOM_RX_FLAG_STOP);
    }
}

void intercom_handle_meta_frame(Intercom* intercom, const IntercomFrame* frame) {
    // Frames outside the protocol are dropped; the link stays up
    if(frame->data_size != sizeof(IntercomMetaFrame)) {
        ORVO_LOG_W(TAG_META, "Meta frame of size %hu dropped", (unsigned short)frame->data_size);
        return;
    }
    // Copied out before use because the payload sits at an odd offset in a packed frame.
    IntercomMetaFrame meta;
    memcpy(&meta, frame->data, sizeof(meta));
    switch(meta.type) {
    case IntercomMetaFrameTypeChannelReady: {
        const uint8_t channel_id = meta.channel_ready.channel_id;
        // The id comes from the line and indexes channels[] below, so 11 and above must be turned
        // away first.
        if(channel_id >= IntercomChannelIdMax) {
            ORVO_LOG_W(TAG_META, "ChannelReady for unknown channel %hhu dropped", channel_id);
            return;
        }
        // The flag exists from intercom_alloc on, so a peer that reports ready before this side
        // opens the channel is still remembered.
        orvo_event_flag_set(intercom->channels[channel_id].flags, INTERCOM_CHANNEL_FLAG_READY);
        ORVO_LOG_D(TAG_META, "OTHER side ready: %s", intercom_channel_get_name((IntercomChannelId)channel_id));
        return;
    }
    case IntercomMetaFrameTypeHeartbeat:
        // Nothing watches the peer's heartbeats
        return;
    default:
        ORVO_LOG_W(TAG_META, "Meta frame of unknown type %hhu dropped", (uint8_t)meta.type);
        return;
    }
}

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    OrvoThread* self = orvo_thread_get_current();
    orvo_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback, self);
    // Called at once with the current status: an error that came first stops this thread at once
    orvo_state_subscribe(intercom->state, intercom_rx_status_callback, self);
    for(;;) {
        // Hands rx_frame to DMA again only after the previous frame was fully handled. A slow
        // channel callback therefore holds up reception for all channels.
        orvo_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                     INTERCOM_FRAME_SIZE);
        const uint32_t flags =
            orvo_thread_flags_wait(INTERCOM_RX_FLAG_DATA | INTERCOM_RX_FLAG_STOP, OrvoFlagWaitAny, OrvoWaitForever);
        orvo_check(!(flags & OrvoFlagError));
        // Tested before the data, so a frame that arrives together with a stop is not delivered.
        if(flags & INTERCOM_RX_FLAG_STOP) {
            orvo_hal_serial_dma_rx_stop(intercom->serial);
            orvo_thread_suspend(orvo_thread_get_current_id());
            continue;
        }
        // Frames carry no start marker and are told apart only by their fixed length. After a lost
        // byte each later frame would be read shifted, so a bad frame ends reception instead of
        // being skipped.
        if(!intercom_frame_is_valid(&intercom->rx_frame)) {
            intercom_set_status(intercom, IntercomStatusErrorFraming);
            intercom_dump_frame(&intercom->rx_frame);
            orvo_thread_suspend(orvo_thread_get_current_id());
            continue;
        }
        intercom_handle_valid_frame(intercom, &intercom->rx_frame);
    }
}

// ---- Heartbeat ----------------------------------------------------------------------------------

int32_t intercom_heartbeat_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    IntercomMetaFrame meta{};
    meta.type = IntercomMetaFrameTypeHeartbeat;
    meta.channel_ready.channel_id = (IntercomChannelId)0;
    for(;;) {
        intercom_meta_send_frame(intercom, &meta);
        orvo_delay_tick(orvo_ms_to_ticks(INTERCOM_HEARTBEAT_PERIOD_MS));
    }
}

// ---- Start-up -----------------------------------------------------------------------------------

void intercom_reset_other_side() {
    orvo_hal_power_reset_917(false);
}

// Milliseconds left of the synchronisation started at t0.
uint32_t intercom_sync_time_left(uint32_t t0) {
    // Unsigned subtraction stays right when the tick counter wraps: t0 = 0xFFFFFFF0 and now = 0x10
    // give 32 elapsed and 1968 left.
    const uint32_t elapsed = orvo_get_tick() - t0;
    return elapsed >= INTERCOM_SYNC_TIMEOUT_MS ? 0 : INTERCOM_SYNC_TIMEOUT_MS - elapsed;
}

// CTS low counts as presence. Each low poll adds one and each high poll takes one away, so a
// glitch costs little: nine lows, one high and two more lows go 9, 8, 10 and succeed. At one tick
// per poll the shortest success takes ten polls.
bool intercom_sync_presence(Intercom* intercom, uint32_t t0) {
    uint32_t confidence = 0;
    while(intercom_sync_time_left(t0) > 0) {
        const bool high = orvo_hal_serial_get_pin_state(intercom->serial, OrvoHalSerialPinCts);
        if(!high) {
            confidence++;
        } else if(confidence > 0) {
            confidence--;
        }
        if(confidence >= INTERCOM_PRESENCE_CONFIDENCE) return true;
        orvo_delay_tick(1);
    }
    return false;
}

// Reads and drops received bytes until `expected` arrives, within the synchronisation's time.
bool intercom_sync_wait_echo(Intercom* intercom, uint32_t t0, uint8_t expected) {
    uint32_t polls = 0;
    while(intercom_sync_time_left(t0) > 0) {
        if(orvo_hal_serial_rx_available(intercom->serial)) {
            polls = 0;
            if(orvo_hal_serial_rx(intercom->serial) == expected) return true;
            // A byte that does not match is not a failure by itself; noise left on the line is
            // dropped and the wait goes on until the time is up.
            continue;
        }
        // The echo normally follows within microseconds; past that, wait a tick at a time
        if(++polls < kHandshakeSpinPolls) {
            orvo_thread_yield();
        } else {
            orvo_delay_tick(1);
        }
    }
    return false;
}

// Works in lockstep: each character must be sent, leave the transmitter and come back before the
// next one goes out. A peer that answers with a different character makes the echo wait run out of
// time.
bool intercom_sync_handshake(Intercom* intercom, uint32_t t0) {
    const char* hash = intercom_get_version_string();
    for(const char* p = hash; *p; p++) {
        const uint8_t byte = (uint8_t)*p;
        uint32_t left = intercom_sync_time_left(t0);
        if(left == 0 || orvo_hal_serial_tx(intercom->serial, &byte, 1, left) != 1) return false;
        // Worked out again before each blocking step, so that all steps together stay within the
        // one 2000 ms limit.
        left = intercom_sync_time_left(t0);
        if(left == 0 || !orvo_hal_serial_tx_wait_complete(intercom->serial, left)) return false;
        if(!intercom_sync_wait_echo(intercom, t0, byte)) return false;
    }
    return true;
}

bool intercom_sync_serial(Intercom* intercom) {
    // One start time serves both phases: if presence takes 1500 ms, the handshake has 500 ms left.
    const uint32_t t0 = orvo_get_tick();
    if(!intercom_sync_presence(intercom, t0)) {
        ORVO_LOG_E(TAG_SYNC, "No presence signal from the other side");
        return false;
    }
    if(!intercom_sync_handshake(intercom, t0)) {
        ORVO_LOG_E(TAG_SYNC, "Handshake failure, possible version mismatch");
        return false;
    }
    return true;
}

// Runs on the service thread after the handshake, which used the serial port by polling. The order
// matters: the transmit callback and DMA must be ready before any frame can be sent.
void intercom_begin_operation(Intercom* intercom) {
    orvo_hal_serial_set_tx_callback(intercom->serial, intercom_serial_tx_callback, intercom);
    orvo_hal_serial_dma_init(intercom->serial);
    intercom->rx_thread = orvo_thread_alloc_ex("IntercomRxSrv", kRxThreadStack, intercom_rx_thread, intercom);
    orvo_thread_start(intercom->rx_thread);
    intercom->heartbeat_thread =
        orvo_thread_alloc_ex("IntercomHeartbeatSrv", kHeartbeatThreadStack, intercom_heartbeat_thread, intercom);
    orvo_thread_start(intercom->heartbeat_thread);
    // Opens the transmit path, so it comes last. The semaphore starts at 0, and until now the
    // heartbeat thread and clients opening channels have been waiting on it.
    orvo_check(orvo_semaphore_release(intercom->tx_semaphore) == OrvoStatusOk, "Intercom: semaphore release failed");
}

[[noreturn]] void intercom_suspend_on_error(const char* reason) {
    ORVO_LOG_E(TAG, "%s", reason);
    ORVO_LOG_E(TAG, "Unrecoverable error encountered. Suspending service...");
    // Loops so that a resumed thread suspends again. The event loop gets no further turn, so later
    // transmit events are not handled.
    for(;;) orvo_thread_suspend(orvo_thread_get_current_id());
}

// Reads the current status rather than one carried by the event, so changes that come close
// together are handled as the latest one.
void intercom_on_status_changed(Intercom* intercom) {
    switch(intercom_status(intercom)) {
    case IntercomStatusUnknown:
        intercom_reset_other_side();
        // Setting the status posts a new STATUS_CHANGED event, so the Ok or ErrorSync case runs on
        // a later turn of the loop. Ok is set nowhere else, which keeps intercom_begin_operation
        // to a single run.
        intercom_set_status(intercom, intercom_sync_serial(intercom) ? IntercomStatusOk : IntercomStatusErrorSync);
        break;
    case IntercomStatusOk:
        intercom_begin_operation(intercom);
        break;
    case IntercomStatusErrorSync:
        intercom_suspend_on_error("Failed to sync with the other side");
    case IntercomStatusErrorFraming:
        intercom_suspend_on_error("Corrupt frame received");
    case IntercomStatusErrorTimeout:
        intercom_suspend_on_error("Other side is not responding");
    default:
        orvo_crash("Invalid IntercomStatus value");
    }
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if(events & INTERCOM_EVENT_STATUS_CHANGED) intercom_on_status_changed(intercom);
    if(events & INTERCOM_EVENT_TX_DONE) {
        orvo_event_loop_timer_stop(intercom->tx_timer);
        // Ends the ownership of tx_frame that began in intercom_tx_internal; the next waiting
        // sender may now overwrite it.
        orvo_check(orvo_semaphore_release(intercom->tx_semaphore) == OrvoStatusOk,
                   "Intercom: semaphore release failed");
    }
    if(events & INTERCOM_EVENT_TX_START) {
        orvo_event_loop_timer_start(intercom->tx_timer, orvo_ms_to_ticks(INTERCOM_TX_TIMEOUT_MS));
        // Sends the full 1024 bytes whatever data_size says, since the receiver takes in frames of
        // fixed length.
        orvo_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                               INTERCOM_FRAME_SIZE);
    }
}

// Runs in the thread that changes the status
void intercom_status_callback(const void* value, void* context) {
    (void)value;
    auto* intercom = static_cast<Intercom*>(context);
    orvo_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_STATUS_CHANGED);
}

Intercom* intercom_alloc() {
    auto* intercom = static_cast<Intercom*>(calloc(1, sizeof(Intercom)));
    orvo_check(intercom);
    intercom->event_loop = orvo_event_loop_alloc();
    // At most one holder, and taken from the start, so nothing can be sent before the handshake is
    // over.
    intercom->tx_semaphore = orvo_semaphore_alloc(1, 0);
    intercom->tx_timer = orvo_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timer_callback,
                                                     OrvoEventLoopTimerTypeOnce, intercom);
    intercom->serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart1);
    orvo_check(intercom->serial, "Intercom: USART1 is in use");
    intercom->state = orvo_state_alloc(sizeof(IntercomStatus));
    orvo_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);
    orvo_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    orvo_hal_serial_set_hw_flow_control(intercom->serial, OrvoHalSerialHwFlowControlRtsCts);
    for(uint32_t i = 0; i < IntercomChannelIdMax; i++) {
        intercom->channels[i].owner = intercom;
        intercom->channels[i].flags = orvo_event_flag_alloc();
    }
    // Set before subscribing, because the subscription calls back at once with the current value.
    // That first call queues the event that starts the handshake when the loop runs.
    intercom_set_status(intercom, IntercomStatusUnknown);
    orvo_state_subscribe(intercom->state, intercom_status_callback, intercom);
    // Published last, so clients that open the record find the semaphore, state and channel flags
    // in place.
    orvo_record_create(RECORD_INTERCOM, intercom);
    return intercom;
}

} // namespace

extern "C" void intercom_handle_valid_frame(Intercom* intercom, const IntercomFrame* frame) {
    const uint8_t channel_id = frame->channel_id;
    if(channel_id == INTERCOM_META_CHANNEL) {
        intercom_handle_meta_frame(intercom, frame);
        return;
    }
    if(channel_id > INTERCOM_META_CHANNEL) {
        ORVO_LOG_W(TAG_CHANNEL, "Frame for unknown channel %hhu dropped", channel_id);
        return;
    }
    IntercomChannel* channel = &intercom->channels[channel_id];
    // Pairs with the release store in intercom_channel_open: whoever sees the callback also sees
    // the context stored before it.
    const IntercomRxCallback callback = __atomic_load_n(&channel->rx_callback, __ATOMIC_ACQUIRE);
    if(!callback) {
        ORVO_LOG_W(TAG_CHANNEL, "Receive callback is NOT set, but other side is sending data");
        return;
    }
    callback(frame->data, frame->data_size, channel->rx_callback_context);
}

extern "C" const char* intercom_channel_get_name(IntercomChannelId channel_id) {
    orvo_check(channel_id < IntercomChannelIdMax, "Intercom: invalid channel id");
    return kChannelNames[channel_id];
}

extern "C" const char* intercom_get_version_string(void) {
    const char* hash = version_get_githash(version_get());
    return hash ? hash : "";
}

extern "C" OrvoState* intercom_get_state(Intercom* intercom) {
    orvo_check(intercom);
    return intercom->state;
}

extern "C" IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                                  IntercomRxCallback callback, void* context) {
    orvo_check(intercom);
    orvo_check(channel_id < IntercomChannelIdMax, "Intercom: invalid channel id");
    IntercomChannel* channel = &intercom->channels[channel_id];
    channel->rx_callback_context = context;
    __atomic_store_n(&channel->rx_callback, callback, __ATOMIC_RELEASE);
    IntercomMetaFrame meta{};
    meta.type = IntercomMetaFrameTypeChannelReady;
    meta.channel_ready.channel_id = channel_id;
    // Sent after the callback is stored, so data the peer sends in response to the readiness finds
    // a receiver.
    intercom_meta_send_frame(intercom, &meta);
    ORVO_LOG_D(TAG_META, "THIS side ready: %s", intercom_channel_get_name(channel_id));
    return channel;
}

// The timeout covers the whole call: the wait for readiness and the wait for each frame draw on
// the same time. A total of 2500 bytes goes out as 1019, 1019 and 462. The semaphore is taken per
// frame, so other senders' frames may come in between.
extern "C" size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms) {
    orvo_check(channel);
    orvo_check(data);
    orvo_check(size);
    Intercom* intercom = channel->owner;
    const bool forever = timeout_ms == OrvoWaitForever;
    const uint32_t timeout = forever ? OrvoWaitForever : orvo_ms_to_ticks(timeout_ms);
    const uint32_t start = orvo_get_tick();
    auto time_left = [&]() -> uint32_t {
        if(forever) return OrvoWaitForever;
        const uint32_t elapsed = orvo_get_tick() - start;
        return elapsed >= timeout ? 0 : timeout - elapsed;
    };

    const uint32_t ready =
        orvo_event_flag_wait(channel->flags, INTERCOM_CHANNEL_FLAG_READY, OrvoFlagWaitAny | OrvoFlagNoClear, timeout);
    if(ready == OrvoFlagErrorTimeout) return 0;
    orvo_check(!(ready & OrvoFlagError), "Intercom: channel flag wait failed");

    const auto channel_id = (uint8_t)(channel - intercom->channels);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < size) {
        const size_t framed = intercom_tx_internal(intercom, channel_id, bytes + sent, size - sent, time_left());
        // Out of time: the frames already handed over stay sent, and the caller gets their byte
        // count. That count means framed for sending, not received by the peer.
        if(framed == 0) break;
        sent += framed;
    }
    return sent;
}

extern "C" int32_t intercom_srv(void* p) {
    (void)p;
    Intercom* intercom = intercom_alloc();
    orvo_event_loop_run(intercom->event_loop);
    orvo_crash("Intercom: service loop ended");
}
