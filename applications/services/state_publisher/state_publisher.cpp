#include "state_publisher_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <orvo_hal_rtc.h>

#include <pb_encode.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string.h>

// One block of the firmware heap: the count, the size, then the encoded bytes.
struct SharedByteArrayData {
    std::atomic<int> refs{1};
    size_t size = 0;

    uint8_t* bytes() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

void SharedByteArray_init_set(SharedByteArray* dst, const SharedByteArray src) {
    src->refs.fetch_add(1, std::memory_order_relaxed);
    *dst = src;
}

void SharedByteArray_clear(SharedByteArray* array) {
    if(*array && (*array)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        (*array)->~SharedByteArrayData();
        orvo_free(*array);
    }
    *array = nullptr;
}

const uint8_t* SharedByteArray_data(const SharedByteArray array) {
    return array->bytes();
}

size_t SharedByteArray_size(const SharedByteArray array) {
    return array->size;
}

namespace {

class TransportsLock {
public:
    explicit TransportsLock(StatePublisher* p) : m_(p->transports_mutex) {
        orvo_check(orvo_mutex_acquire(m_, OrvoWaitForever) == OrvoStatusOk);
    }
    ~TransportsLock() {
        orvo_mutex_release(m_);
    }
    TransportsLock(const TransportsLock&) = delete;
    TransportsLock& operator=(const TransportsLock&) = delete;

private:
    OrvoMutex* m_;
};

void free_json(QVX_Util_Json* json) {
    orvo_free(json->data);
    json->data = nullptr;
}

Transport* transport_at(StatePublisher* p, StatePublisherTransportHandle handle) {
    orvo_check(handle < STATE_PUBLISHER_MAX_TRANSPORTS);
    return &p->transports[handle];
}

/** Each class gets frames at the smallest interval its valid transports ask for; exactly that one,
 * also when a faster transport has just left. Under the transports mutex. */
void update_screen_streamer_outputs(StatePublisher* p) {
    if(!p->sources.set_frame_output) return;
    for(uint8_t c = 0; c < StatePublisherTransportClassMax; c++) {
        uint32_t interval = 0;
        for(const auto& t : p->transports) {
            if(!t.valid || t.flags != (1u << c)) continue;
            if(interval == 0 || t.frame_interval_ms < interval) interval = t.frame_interval_ms;
        }
        p->sources.set_frame_output(c, interval, p->sources.context);
    }
}

void reset_transport(Transport* t) {
    t->seq_updates.clear();
    t->state_updates.clear();
}

/** Takes everything pending: key events first (in order), then the state updates by ascending tag. */
std::vector<SharedStateUpdate> take_pending(Transport* t) {
    std::vector<SharedStateUpdate> taken;
    taken.swap(t->seq_updates);
    for(auto& cell : t->state_updates) {
        if(cell) taken.push_back(std::move(cell));
    }
    t->state_updates.clear();
    return taken;
}

/** Nothing pending but a screen frame. */
bool holds_only_frame(const Transport* t) {
    if(!t->seq_updates.empty()) return false;
    bool frame = false;
    for(size_t tag = 0; tag < t->state_updates.size(); tag++) {
        if(!t->state_updates[tag]) continue;
        if(tag != QVX_State_StateUpdate_frame_tag) return false;
        frame = true;
    }
    return frame;
}

struct SendContext {
    Transport* transport;
};

bool send_out_for_transport(bool heartbeat, void* context) {
    Transport* t = static_cast<SendContext*>(context)->transport;
    const bool frame_only = !heartbeat && holds_only_frame(t);
    std::vector<SharedStateUpdate> taken = take_pending(t);
    if(taken.empty() && !heartbeat) return false;
    if(!frame_only) t->limiter.others_since_last_tick++;
    for(const auto& u : taken) {
        if(u->which_state == QVX_State_StateUpdate_frame_tag) {
            t->limiter.frames_since_last_tick++;
            break;
        }
    }
    SharedByteArray message = state_publisher_encode_updates(taken);
    if(message) {
        t->cb(&message, t->cb_context);
    } else {
        ORVO_LOG_E(TAG, "cannot encode");
    }
    SharedByteArray_clear(&message);
    return true;
}

uint32_t send_out(StatePublisher* p, uint8_t flags, bool heartbeat) {
    TransportsLock lock(p);
    const int64_t now = state_publisher_monotonic_ms(p);
    uint32_t wait = STATE_PUBLISHER_NO_WAIT;
    for(auto& t : p->transports) {
        if(!t.valid || !(t.flags & flags)) continue;
        if(!heartbeat && holds_only_frame(&t)) {
            const uint32_t held = rate_limiter_frame_wait(&t.limiter, now);
            if(held != STATE_PUBLISHER_NO_WAIT) {
                if(held < wait) wait = held;
                continue;
            }
        }
        SendContext ctx = {&t};
        const uint32_t w = rate_limiter_send_if_allowed(&t.limiter, now, send_out_for_transport, &ctx, heartbeat);
        if(w < wait) wait = w;
    }
    return wait;
}

void restart_rate_limiter_timer(StatePublisher* p, uint32_t wait) {
    if(wait == STATE_PUBLISHER_NO_WAIT) {
        orvo_event_loop_timer_stop(p->rate_limiter_timer);
    } else {
        // A zero interval would not run; one tick later the window has ended.
        orvo_event_loop_timer_start(p->rate_limiter_timer, orvo_ms_to_ticks(wait ? wait : 1));
    }
}

void on_publish_queue(OrvoEventLoopObject*, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    PublishMessage m;
    uint8_t flags = 0;
    bool heartbeat = false;
    while(orvo_message_queue_get(p->publish_queue, &m, 0) == OrvoStatusOk) {
        if(m.data) state_publisher_store_state_update(p, m.data, m.stream_flags);
        flags |= m.stream_flags;
        heartbeat |= m.heartbeat;
    }
    const uint32_t wait = heartbeat ? send_out(p, StreamFlagAll, true) : send_out(p, flags, false);
    restart_rate_limiter_timer(p, wait);
}

void on_rate_limiter_timer(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    restart_rate_limiter_timer(p, send_out(p, StreamFlagAll, false));
}

void on_heartbeat_timer(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    const PublishMessage m = {nullptr, 0, true};
    if(orvo_message_queue_put(p->publish_queue, &m, 0) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Queue full, heartbeat dropped");
    }
}

void handle_control_message(StatePublisher* p, const ControlMessage& m) {
    orvo_check(m.type == MessageTypeTransportResumed);
    restart_rate_limiter_timer(p, send_out(p, StreamFlagAll, false));
}

void on_control_queue(OrvoEventLoopObject*, void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    ControlMessage m;
    if(orvo_message_queue_get(p->control_queue, &m, 0) == OrvoStatusOk) handle_control_message(p, m);
}

void state_publisher_send_control_message(StatePublisher* p, const ControlMessage& m) {
    if(orvo_thread_get_current_id() == p->thread_id) {
        handle_control_message(p, m);
        return;
    }
    if(orvo_message_queue_put(p->control_queue, &m, orvo_ms_to_ticks(STATE_PUBLISHER_CONTROL_TIMEOUT_MS)) !=
       OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Failed to put an item into message queue.");
    }
}

int32_t fetch_thread_entry(void* context) {
    auto* p = static_cast<StatePublisher*>(context);
    for(;;) {
        const uint32_t bits =
            orvo_event_flag_wait(p->fetch_event_flags, STATE_PUBLISHER_FETCH_ALL, OrvoFlagWaitAny, OrvoWaitForever);
        orvo_check(!(bits & OrvoFlagError));
        if(!bits) continue;
        if(p->sources.fetch) p->sources.fetch(p, bits, p->sources.context);
        const PublishMessage m = {nullptr, StreamFlagAll, false};
        if(orvo_message_queue_put(p->publish_queue, &m, 0) != OrvoStatusOk) {
            ORVO_LOG_E(TAG, "Queue full, update postponed");
        }
    }
    return 0;
}

/** A new window: the count of key and state messages of the one that ended is kept when it ended
 * just now (a window with no message before it counts as quiet). */
void start_window(RateLimiter* limiter, int64_t now_ms) {
    const bool adjacent = now_ms - limiter->last_tick_ms < 2 * static_cast<int64_t>(limiter->limit.period_ms);
    limiter->others_last_window = adjacent ? limiter->others_since_last_tick : 0;
    limiter->others_since_last_tick = 0;
    limiter->frames_since_last_tick = 0;
    limiter->last_tick_ms = now_ms;
    limiter->sent_since_last_tick = 0;
}

} // namespace

uint32_t rate_limiter_send_if_allowed(RateLimiter* limiter, int64_t now_ms, RateLimiterSendFn send, void* context,
                                      bool heartbeat) {
    if(limiter->paused) return STATE_PUBLISHER_NO_WAIT;
    if(now_ms - limiter->last_tick_ms < static_cast<int64_t>(limiter->limit.period_ms)) {
        if(limiter->sent_since_last_tick >= limiter->limit.max_packet_count) {
            return static_cast<uint32_t>(limiter->last_tick_ms + limiter->limit.period_ms - now_ms);
        }
    } else {
        start_window(limiter, now_ms);
    }
    if(send(heartbeat, context)) limiter->sent_since_last_tick++;
    return STATE_PUBLISHER_NO_WAIT;
}

uint32_t rate_limiter_frame_wait(RateLimiter* limiter, int64_t now_ms) {
    if(limiter->paused) return STATE_PUBLISHER_NO_WAIT;
    const int64_t period = static_cast<int64_t>(limiter->limit.period_ms);
    if(now_ms - limiter->last_tick_ms >= period) start_window(limiter, now_ms);
    const uint32_t max = limiter->limit.max_packet_count;
    if(limiter->frames_since_last_tick < STATE_PUBLISHER_MIN_FRAMES) return STATE_PUBLISHER_NO_WAIT;
    const uint32_t seen = limiter->others_since_last_tick;
    const uint32_t reserved = (limiter->others_last_window > seen ? limiter->others_last_window - seen : 0) + 2;
    if(limiter->sent_since_last_tick + reserved < max) return STATE_PUBLISHER_NO_WAIT;
    return static_cast<uint32_t>(limiter->last_tick_ms + period - now_ms);
}

QVX_State_StateUpdate* state_publisher_alloc_state_update(void) {
    return static_cast<QVX_State_StateUpdate*>(orvo_calloc(1, sizeof(QVX_State_StateUpdate)));
}

pb_bytes_array_t* state_publisher_alloc_bytes(const void* data, size_t size) {
    auto* b = static_cast<pb_bytes_array_t*>(orvo_malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
    b->size = static_cast<pb_size_t>(size);
    if(size) memcpy(b->bytes, data, size);
    return b;
}

void state_publisher_free_state_update(QVX_State_StateUpdate* update) {
    if(!update) return;
    switch(update->which_state) {
    case QVX_State_StateUpdate_timer_tag:
        free_json(&update->state.timer.json);
        break;
    case QVX_State_StateUpdate_timer_profiles_tag:
        for(pb_size_t i = 0; i < update->state.timer_profiles.profiles_count; i++) {
            free_json(&update->state.timer_profiles.profiles[i].json);
        }
        orvo_free(update->state.timer_profiles.profiles);
        break;
    case QVX_State_StateUpdate_frame_tag:
        orvo_free(update->state.frame.data);
        break;
    default:
        break;
    }
    orvo_free(update);
}

SharedStateUpdate state_publisher_share(QVX_State_StateUpdate* update) {
    return SharedStateUpdate(update, state_publisher_free_state_update);
}

int64_t state_publisher_monotonic_ms(StatePublisher* p) {
    const uint32_t tick = orvo_get_tick();
    if(tick < p->tick_last) p->tick_high += int64_t{1} << 32;
    p->tick_last = tick;
    return p->tick_high + tick;
}

SharedByteArray state_publisher_encode_updates(const std::vector<SharedStateUpdate>& updates) {
    // The State holds shallow copies; the buffers they point to stay with the shared updates.
    std::pmr::vector<QVX_State_StateUpdate> copies(orvo_pmr_resource());
    copies.reserve(updates.size());
    for(const auto& u : updates) copies.push_back(*u);
    QVX_State_State state = QVX_State_State_init_zero;
    state.timestamp = static_cast<uint64_t>(orvo_hal_rtc_get_timestamp_ms());
    state.updates_count = static_cast<pb_size_t>(copies.size());
    state.updates = copies.empty() ? nullptr : copies.data();
    // Sized first, so the message is one block of the firmware heap of exactly its length
    size_t size = 0;
    if(!pb_get_encoded_size(&size, QVX_State_State_fields, &state)) return nullptr;
    auto* message = new(orvo_malloc(sizeof(SharedByteArrayData) + size)) SharedByteArrayData();
    message->size = size;
    pb_ostream_t stream = pb_ostream_from_buffer(message->bytes(), size);
    if(!pb_encode(&stream, QVX_State_State_fields, &state) || stream.bytes_written != size) {
        SharedByteArray_clear(&message);
        return nullptr;
    }
    return message;
}

void state_publisher_raise_fetch(StatePublisher* p, uint32_t bits) {
    orvo_event_flag_set(p->fetch_event_flags, bits);
}

StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* p,
                                                            StatePublisherTransportClass transport_class,
                                                            uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                            StatePublisherCallback cb, void* context) {
    orvo_check(transport_class < StatePublisherTransportClassMax);
    TransportsLock lock(p);
    for(StatePublisherTransportHandle h = 0; h < STATE_PUBLISHER_MAX_TRANSPORTS; h++) {
        Transport& t = p->transports[h];
        if(t.valid) continue;
        reset_transport(&t);
        t.valid = true;
        t.flags = static_cast<uint8_t>(1u << transport_class);
        t.frame_interval_ms = frame_interval_ms;
        t.limiter = RateLimiter{rate_limit, 0, 0, false, 0, 0, 0};
        t.cb = cb;
        t.cb_context = context;
        update_screen_streamer_outputs(p);
        return h;
    }
    ORVO_LOG_E(TAG, "No free transport slot, transport refused");
    return STATE_PUBLISHER_TRANSPORT_NONE;
}

void state_publisher_del_transport(StatePublisher* p, StatePublisherTransportHandle handle) {
    TransportsLock lock(p);
    Transport* t = transport_at(p, handle);
    t->valid = false;
    reset_transport(t);
    t->cb = nullptr;
    t->cb_context = nullptr;
    update_screen_streamer_outputs(p);
}

void state_publisher_set_rate_limit(StatePublisher* p, StatePublisherTransportHandle handle, RateLimiterLimit rate_limit) {
    TransportsLock lock(p);
    transport_at(p, handle)->limiter.limit = rate_limit;
}

void state_publisher_set_paused(StatePublisher* p, StatePublisherTransportHandle handle, bool paused) {
    bool resumed;
    {
        TransportsLock lock(p);
        Transport* t = transport_at(p, handle);
        resumed = t->limiter.paused && !paused;
        t->limiter.paused = paused;
    }
    if(resumed) state_publisher_send_control_message(p, ControlMessage{MessageTypeTransportResumed});
}

void state_publisher_send_complete_snapshot(StatePublisher* p, StatePublisherTransportHandle handle) {
    // What is pending is older than what is read now: drop it before reading, so an update that
    // arrives while the sources are read stays pending and goes out after the snapshot.
    {
        TransportsLock lock(p);
        transport_at(p, handle)->state_updates.clear();
    }
    std::vector<SharedStateUpdate> updates;
    if(p->sources.collect_all) p->sources.collect_all(p, &updates, p->sources.context);
    SharedByteArray message = state_publisher_encode_updates(updates);
    if(message) {
        TransportsLock lock(p);
        Transport* t = transport_at(p, handle);
        if(t->cb) t->cb(&message, t->cb_context);
    } else {
        ORVO_LOG_E(TAG, "cannot encode");
    }
    SharedByteArray_clear(&message);
}

bool state_publisher_serialize_error_message(StatePublisher* p, std::vector<uint8_t>* buf, QVX_Error_Severity severity,
                                             QVX_Error_Cause cause) {
    (void)p;
    buf->clear();
    QVX_State_State state = QVX_State_State_init_zero;
    state.timestamp = static_cast<uint64_t>(orvo_hal_rtc_get_timestamp_ms());
    state.has_error = true;
    state.error.cause = cause;
    state.error.severity = severity;
    if(!state_stream_encode(&state, buf)) {
        ORVO_LOG_E(TAG, "cannot encode");
        buf->clear();
        return false;
    }
    return true;
}

void state_publisher_schedule_state_update(StatePublisher* p, QVX_State_StateUpdate* update, uint8_t flags) {
    const PublishMessage m = {update, flags, false};
    if(orvo_message_queue_put(p->publish_queue, &m, 0) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Queue full, update dropped");
        state_publisher_free_state_update(update);
    }
}

void state_publisher_store_state_update(StatePublisher* p, QVX_State_StateUpdate* update, uint8_t flags) {
    SharedStateUpdate shared = state_publisher_share(update);
    const pb_size_t tag = update->which_state;
    TransportsLock lock(p);
    for(auto& t : p->transports) {
        if(!t.valid || !(t.flags & flags)) continue;
        if(tag == QVX_State_StateUpdate_input_tag) {
            if(t.seq_updates.size() >= STATE_PUBLISHER_MAX_SEQ_UPDATES) {
                ORVO_LOG_W(TAG, "Sequential updates full, dropping");
                t.seq_updates.clear();
            }
            t.seq_updates.push_back(shared);
        } else {
            if(t.state_updates.size() < static_cast<size_t>(tag) + 1) t.state_updates.resize(tag + 1);
            t.state_updates[tag] = shared;
        }
    }
}

StatePublisher* state_publisher_alloc(const StatePublisherSources* sources) {
    auto* p = new StatePublisher();
    p->event_loop = orvo_event_loop_alloc();
    p->control_queue = orvo_message_queue_alloc(STATE_PUBLISHER_CONTROL_QUEUE_SIZE, sizeof(ControlMessage));
    p->publish_queue = orvo_message_queue_alloc(STATE_PUBLISHER_PUBLISH_QUEUE_SIZE, sizeof(PublishMessage));
    p->thread_id = orvo_thread_get_current_id();
    orvo_event_loop_subscribe_message_queue(p->event_loop, p->control_queue, OrvoEventLoopEventIn, on_control_queue, p);
    orvo_event_loop_subscribe_message_queue(p->event_loop, p->publish_queue, OrvoEventLoopEventIn, on_publish_queue, p);
    p->heartbeat_timer =
        orvo_event_loop_timer_alloc(p->event_loop, on_heartbeat_timer, OrvoEventLoopTimerTypePeriodic, p);
    p->rate_limiter_timer =
        orvo_event_loop_timer_alloc(p->event_loop, on_rate_limiter_timer, OrvoEventLoopTimerTypeOnce, p);
    if(sources) p->sources = *sources;
    p->transports_mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    p->fetch_event_flags = orvo_event_flag_alloc();
    p->fetch_thread = orvo_thread_alloc_ex("StatePublisherFetch", 16384, fetch_thread_entry, p);
    orvo_thread_start(p->fetch_thread);
    orvo_event_loop_timer_start(p->heartbeat_timer, orvo_ms_to_ticks(STATE_PUBLISHER_HEARTBEAT_MS));
    return p;
}
