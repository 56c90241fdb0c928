// The BLE HTTP tunnel: joins the Nordic UART service to a TCP connection to the device's own web
// server. What the phone writes into "Uart Rx" goes to the server unchanged; the server's bytes go
// back through "Uart Tx" in pieces of at most 237 bytes, each after the previous one was
// acknowledged. "Uart Cnt" announces the number of each finished connection (one HTTP exchange
// per connection); the phone writes 0 to reset the tunnel.
//
// The connection carries the tunnel's origin out of band (mg_connect_from), so the API's access
// decision judges the phone's requests rather than trusting them like the device's own.
#include "ble_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>
#include <mongoose.h>
#include <mongoose_origin.h>
#include <network.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#define TAG "BleHttp"

namespace {

constexpr size_t kPiece = 237;
constexpr uint32_t kAckTimeoutMs = 4000;
constexpr uint32_t kErrorPauseMs = 500;
constexpr uint32_t kInitMutexMs = 100;
constexpr size_t kPendingMax = 16 * 1024; // phone bytes waiting for the server side
constexpr char kWakeData = 'd';
constexpr char kWakeReset = 'r';

struct BleHttpRepeater {
    mg_mgr mgr;
    std::atomic<bool> mgr_ready{false};
    mg_connection* conn = nullptr; // tunnel thread only
    std::atomic<unsigned long> conn_id{0};
    OrvoThread* thread = nullptr;
    OrvoSemaphore* wait = nullptr;
    Ble* ble = nullptr;
    std::atomic<bool> exit{false};
    OrvoMutex* session_lock = nullptr;
    uint32_t current_request_num = 0;
    uint32_t previous_request_num = 0;
    std::mutex pending_lock;
    std::vector<uint8_t> pending;
};

OrvoMutex* g_init_mutex = nullptr;
BleHttpRepeater* g_repeater = nullptr;

void event_handler(mg_connection* c, int ev, void* ev_data);

void open_connection(BleHttpRepeater* r) {
    r->conn = mg_connect_from(&r->mgr, "tcp://127.0.0.1:80", event_handler, r, MgOriginBle);
    r->conn_id = r->conn ? r->conn->id : 0;
}

// Tunnel thread
void session_reset(BleHttpRepeater* r) {
    orvo_mutex_acquire(r->session_lock, OrvoWaitForever);
    r->current_request_num = 0;
    r->previous_request_num = 0;
    {
        std::lock_guard<std::mutex> g(r->pending_lock);
        r->pending.clear();
    }
    // A piece still waiting for its acknowledgement must not hold "Uart Tx"
    ble_uart_tx_release(r->ble, BleUartChannelNordic);
    if(r->conn) r->conn->is_closing = 1;
    orvo_mutex_release(r->session_lock);
}

void flush_pending(BleHttpRepeater* r, mg_connection* c) {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(r->pending_lock);
        bytes.swap(r->pending);
    }
    if(!bytes.empty()) mg_send(c, bytes.data(), bytes.size());
}

void to_phone(BleHttpRepeater* r, mg_connection* c) {
    size_t at = 0;
    while(at < c->recv.len && !r->exit) {
        const size_t n = std::min(kPiece, c->recv.len - at);
        orvo_semaphore_acquire(r->wait, 0); // a stale acknowledgement does not count
        if(!ble_uart_tx_data(r->ble, BleUartChannelNordic, c->recv.buf + at, n) ||
           orvo_semaphore_acquire(r->wait, orvo_ms_to_ticks(kAckTimeoutMs)) != OrvoStatusOk) {
            ORVO_LOG_W(TAG, "Session reset by timeout");
            session_reset(r);
            break;
        }
        at += n;
    }
    c->recv.len = 0;
}

void event_handler(mg_connection* c, int ev, void* ev_data) {
    auto* r = static_cast<BleHttpRepeater*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        orvo_mutex_acquire(r->session_lock, OrvoWaitForever);
        if(r->previous_request_num == r->current_request_num) r->current_request_num++;
        ORVO_LOG_D(TAG, "Session: %ld", static_cast<long>(r->current_request_num));
        orvo_mutex_release(r->session_lock);
        flush_pending(r, c);
        break;
    case MG_EV_READ:
        to_phone(r, c);
        break;
    case MG_EV_WAKEUP: {
        auto* data = static_cast<struct mg_str*>(ev_data);
        if(data->len == 1 && data->buf[0] == kWakeReset) {
            session_reset(r);
        } else if(!c->is_connecting) {
            flush_pending(r, c);
        }
        break;
    }
    case MG_EV_ERROR:
        session_reset(r);
        ORVO_LOG_W(TAG, "Session reset due to error, pause for %d ms", static_cast<int>(kErrorPauseMs));
        orvo_delay_ms(kErrorPauseMs);
        break;
    case MG_EV_CLOSE:
        if(c != r->conn || r->exit) break;
        orvo_mutex_acquire(r->session_lock, OrvoWaitForever);
        open_connection(r);
        if(!ble_uart_session_set_value(r->ble, r->current_request_num)) {
            ORVO_LOG_W(TAG, "Session number %ld not announced", static_cast<long>(r->current_request_num));
        }
        r->previous_request_num = r->current_request_num;
        orvo_mutex_release(r->session_lock);
        break;
    default:
        break;
    }
}

// ---- Callbacks on the BLE thread: they copy and wake the tunnel thread, never wait -----------------

void wake(BleHttpRepeater* r, char what) {
    const unsigned long id = r->conn_id;
    if(r->mgr_ready && id != 0) mg_wakeup(&r->mgr, id, &what, 1);
}

void on_rx(size_t size, const uint8_t* data, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    {
        std::lock_guard<std::mutex> g(r->pending_lock);
        if(r->pending.size() + size > kPendingMax) {
            ORVO_LOG_W(TAG, "Phone data of %u bytes dropped: the server side is behind", static_cast<unsigned>(size));
            return;
        }
        r->pending.insert(r->pending.end(), data, data + size);
    }
    wake(r, kWakeData);
}

void on_tx_done(void* context) {
    orvo_semaphore_release(static_cast<BleHttpRepeater*>(context)->wait);
}

void on_session(size_t size, const uint8_t* data, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    if(size != 4) {
        ORVO_LOG_W(TAG, "Wrong session data size");
        return;
    }
    uint32_t value;
    std::memcpy(&value, data, 4);
    if(value != 0) {
        ORVO_LOG_W(TAG, "Session not 0, ignore");
        return;
    }
    ORVO_LOG_W(TAG, "Session reset from remote");
    wake(r, kWakeReset);
}

int32_t repeater_thread(void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_mgr_init(&r->mgr);
    mg_wakeup_init(&r->mgr);
    r->mgr_ready = true;
    open_connection(r);
    while(!r->exit) mg_mgr_poll(&r->mgr, 1000);
    ORVO_LOG_D(TAG, "Ble repeater stopped");
    r->mgr_ready = false;
    r->conn_id = 0;
    mg_mgr_free(&r->mgr);
    network_deinit_current_thread(network);
    orvo_record_close(RECORD_NETWORK);
    return 0;
}

} // namespace

void ble_http_repeater_init(void) {
    if(!g_init_mutex) g_init_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
}

void ble_http_repeater_start(Ble* ble) {
    orvo_check(g_init_mutex);
    if(orvo_mutex_acquire(g_init_mutex, orvo_ms_to_ticks(kInitMutexMs)) != OrvoStatusOk) return;
    if(!g_repeater) {
        ORVO_LOG_D(TAG, "Start ble repeater");
        auto* r = new BleHttpRepeater();
        r->ble = ble;
        r->wait = orvo_semaphore_alloc(1, 0);
        r->session_lock = orvo_mutex_alloc(OrvoMutexTypeRecursive);
        ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_rx, r);
        ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_tx_done, r);
        ble_uart_set_session_callback(ble, on_session, r);
        r->thread = orvo_thread_alloc_ex("BleHttp", 1500, repeater_thread, r);
        orvo_thread_start(r->thread);
        g_repeater = r;
    }
    orvo_mutex_release(g_init_mutex);
}

void ble_http_repeater_stop(void) {
    if(!g_init_mutex || orvo_mutex_acquire(g_init_mutex, orvo_ms_to_ticks(kInitMutexMs)) != OrvoStatusOk) return;
    if(BleHttpRepeater* r = g_repeater) {
        ORVO_LOG_D(TAG, "Stop ble repeater");
        // The callbacks go first: none of them runs once these return
        ble_uart_set_rx_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_tx_done_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_session_callback(r->ble, nullptr, nullptr);
        r->exit = true;
        orvo_semaphore_release(r->wait);
        orvo_thread_join(r->thread);
        orvo_thread_free(r->thread);
        orvo_semaphore_free(r->wait);
        orvo_mutex_free(r->session_lock);
        delete r;
        g_repeater = nullptr;
    }
    orvo_mutex_release(g_init_mutex);
}
