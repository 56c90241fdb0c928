// The BLE state stream: while a phone is connected, the state publisher's messages go out through
// the HM10 UART service, one message per frame period, cut into 237-byte pieces (a 6-byte header
// and 231 data bytes), each written after the previous one was acknowledged. The period adapts
// between 1000 and 5000 ms to what the link manages.
#include "ble_streaming.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstring>

// Hands state messages from the publisher's thread to a stream thread through a single slot,
// `pending`, guarded by `lock`. The publisher's callback stores the newest message and raises an
// event; the stream thread's event loop sends it piece by piece, waiting on `wait_tx`, which the
// tx-done callback releases. The result of each send returns as an event that may change the
// period, which the publisher gets as its rate limit. The service status starts the thread and
// stops it.
#define TAG "BLE_U5"

namespace {

constexpr uint32_t kLockMs = 100;
constexpr uint32_t kAckMs = 250;

// Does nothing while there is no loop, before the thread has made one or after it has given it up.
void raise(BleStreaming* s, uint32_t events) {
    if(s->loop) orvo_event_loop_set_custom_event(s->loop, events);
}

void on_tx_done(void* context) {
    orvo_semaphore_release(static_cast<BleStreaming*>(context)->wait_tx);
}

// State publisher's thread, with its transports mutex held: never waits long
void on_message(const SharedByteArray* message, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    // send_pending holds the lock for the whole transfer, so a timeout here drops the new message
    // and asks for a longer period.
    if(orvo_mutex_acquire(s->lock, orvo_ms_to_ticks(kLockMs)) != OrvoStatusOk) {
        raise(s, BleStreamingEventIncreaseFramePeriod); // still sending the previous one
        return;
    }
    // A message not sent yet is replaced by the newer one
    if(s->pending) SharedByteArray_clear(&s->pending);
    SharedByteArray_init_set(&s->pending, *message);
    raise(s, BleStreamingEventFramePending);
    orvo_mutex_release(s->lock);
}

void send_pending(BleStreaming* s) {
    if(orvo_mutex_acquire(s->lock, orvo_ms_to_ticks(kLockMs)) != OrvoStatusOk) return;
    if(s->pending) {
        const bool sent = ble_streaming_send_data(s, SharedByteArray_data(s->pending), SharedByteArray_size(s->pending));
        ble_stream_check_send_result_adjust_frame_period(s, sent);
        // Cleared after a failure too: a message is not retried, the next one takes its place.
        SharedByteArray_clear(&s->pending);
    }
    orvo_mutex_release(s->lock);
}

// `events` is a bit mask, so one call may handle several. With both period bits set at 5000 ms,
// the increase is refused and the decrease then gives 4500.
void on_events(uint32_t events, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    if(events & BleStreamingEventFramePending) send_pending(s);
    if(events & BleStreamingEventIncreaseFramePeriod) ble_stream_set_frame_period(s, 500);
    if(events & BleStreamingEventDecreaseFramePeriod) ble_stream_set_frame_period(s, -500);
    if(events & BleStreamingEventFrameExit) {
        orvo_mutex_acquire(s->lock, OrvoWaitForever);
        if(s->pending) SharedByteArray_clear(&s->pending);
        orvo_mutex_release(s->lock);
        orvo_event_loop_stop(s->loop);
    }
}

int32_t stream_thread(void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    s->loop = orvo_event_loop_alloc();
    // The loop and its callback must be in place before the transport is added, since on_message
    // may run from then on.
    orvo_event_loop_set_custom_event_callback(s->loop, on_events, s);
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, on_tx_done, s);
    s->publisher = static_cast<StatePublisher*>(orvo_record_open(RECORD_STATE_PUBLISHER));
    s->handle = state_publisher_add_transport(s->publisher, StatePublisherTransportClassBLE, 1000,
                                              RateLimiterLimit{s->period_ms, 1}, on_message, s);
    ORVO_LOG_D(TAG, "Stream start");
    if(s->run) orvo_event_loop_run(s->loop);
    if(s->handle != STATE_PUBLISHER_TRANSPORT_NONE) state_publisher_del_transport(s->publisher, s->handle);
    orvo_record_close(RECORD_STATE_PUBLISHER);
    s->publisher = nullptr;
    s->handle = STATE_PUBLISHER_TRANSPORT_NONE;
    // The next connection starts again at the shortest period.
    s->period_ms = 1000;
    s->packet_cnt = 0;
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, nullptr, nullptr);
    OrvoEventLoop* loop = s->loop;
    // Cleared before the free, so that a later raise finds no loop.
    s->loop = nullptr;
    orvo_event_loop_free(loop);
    return 0;
}

} // namespace

BleStreaming* ble_streaming_alloc(Ble* ble) {
    auto* s = new BleStreaming();
    s->ble = ble;
    s->lock = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    // Holds one token at most and starts empty, so the first wait lasts until a piece is
    // acknowledged.
    s->wait_tx = orvo_semaphore_alloc(1, 0);
    s->handle = STATE_PUBLISHER_TRANSPORT_NONE;
    s->period_ms = 1000;
    return s;
}

void ble_streaming_update(BleStreaming* s, BleServiceStatus status) {
    if(!s) return;
    orvo_check(status < BleServiceStatusCount);
    if(status == BleServiceStatusConnected) {
        ble_streaming_start(s);
    } else {
        ble_streaming_stop(s);
    }
}

void ble_streaming_start(BleStreaming* s) {
    orvo_mutex_acquire(s->lock, OrvoWaitForever);
    if(!s->run) {
        // Set before the thread starts, because the thread reads it to decide whether to run its
        // loop.
        s->run = true;
        s->thread = orvo_thread_alloc_ex("BleStream", 1024, stream_thread, s);
        orvo_thread_start(s->thread);
    }
    orvo_mutex_release(s->lock);
}

// Must not be called on the stream thread, which it joins.
void ble_streaming_stop(BleStreaming* s) {
    orvo_mutex_acquire(s->lock, OrvoWaitForever);
    const bool running = s->run;
    s->run = false;
    // Released before the join: the stream thread takes the same lock to send and to handle the
    // exit event, and would otherwise never finish.
    orvo_mutex_release(s->lock);
    if(!running) return;
    // The thread may not have its loop yet: it checks `run` before it runs one
    while(s->thread && !s->loop && orvo_thread_get_state(s->thread) != OrvoThreadStateStopped) orvo_delay_ms(1);
    raise(s, BleStreamingEventFrameExit);
    // Wakes a sender waiting for an acknowledgement; it then sees `run` false and sends no further
    // piece.
    orvo_semaphore_release(s->wait_tx);
    orvo_thread_join(s->thread);
    orvo_thread_free(s->thread);
    s->thread = nullptr;
    ORVO_LOG_D(TAG, "Stream stopped");
}

bool ble_streaming_send_data(BleStreaming* s, const uint8_t* data, size_t size) {
    BleStreamingData piece{};
    piece.header.num = 0;
    piece.header.count = static_cast<uint16_t>((size + BLE_STREAMING_DATA_SIZE - 1) / BLE_STREAMING_DATA_SIZE);
    size_t at = 0;
    while(at < size && s->run) {
        const size_t n = std::min<size_t>(size - at, BLE_STREAMING_DATA_SIZE);
        piece.header.size = static_cast<uint16_t>(n);
        std::memcpy(piece.data, data + at, n);
        // Takes away a token left by an acknowledgement that came after its wait had timed out;
        // otherwise the wait below would end before this piece is acknowledged.
        orvo_semaphore_acquire(s->wait_tx, 0);
        if(!ble_uart_tx_data(s->ble, BleUartChannelHM10, reinterpret_cast<const uint8_t*>(&piece), sizeof(piece)) ||
           orvo_semaphore_acquire(s->wait_tx, orvo_ms_to_ticks(kAckMs)) != OrvoStatusOk) {
            return false;
        }
        // Keeps a short last piece from carrying bytes of the one before, as all 237 bytes are
        // sent each time.
        std::memset(piece.data, 0, sizeof(piece.data));
        piece.header.num++;
        at += n;
    }
    // Sent only when every piece reached the phone
    return size > 0 && at == size;
}

void ble_stream_check_send_result_adjust_frame_period(BleStreaming* s, bool success) {
    if(!success) {
        s->packet_cnt = 0;
        raise(s, BleStreamingEventIncreaseFramePeriod);
        return;
    }
    // Ten successes in a row shorten the period by one step; a single failure starts the count
    // again.
    if(++s->packet_cnt >= 10) {
        s->packet_cnt = 0;
        if(s->period_ms > 1000) raise(s, BleStreamingEventDecreaseFramePeriod);
    }
}

void ble_stream_set_frame_period(BleStreaming* s, int32_t step) {
    // Widened to a signed type, so that a negative step cannot wrap around.
    const int64_t next = static_cast<int64_t>(s->period_ms) + step;
    // A step out of range is refused whole, not clamped: 5000 + 500 leaves 5000.
    if(next < 1000 || next > 5000) return;
    if(!s->publisher) {
        ORVO_LOG_W(TAG, "No state_publisher");
        return;
    }
    s->period_ms = static_cast<uint32_t>(next);
    state_publisher_set_rate_limit(s->publisher, s->handle, RateLimiterLimit{s->period_ms, 1});
    s->packet_cnt = 0;
    ORVO_LOG_D(TAG, "New frame period: %ld", static_cast<long>(s->period_ms));
}

uint32_t ble_streaming_period_ms(const BleStreaming* s) {
    return s->period_ms;
}
