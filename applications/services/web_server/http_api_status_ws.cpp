#include "http_api_status_ws.h"

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/string.h>
#include <state_publisher.h>

#include <cjson/cJSON.h>

#define TAG "StatusStream"

namespace {

constexpr size_t kClients = 4;
constexpr uint32_t kHeartbeatMs = 10000;
constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kPauseAbove = 5;
constexpr uint32_t kResumeAtMost = 2;
constexpr uint32_t kPutTimeoutMs = 10;
constexpr uint32_t kFrameIntervalMs = 100;
constexpr RateLimiterLimit kRateLimit = {1000, 11};
constexpr StatePublisherTransportHandle kNoTransport = STATE_PUBLISHER_TRANSPORT_NONE;
// Close code of a refused client: "try again later".
constexpr uint16_t kCloseTryAgainLater = 1013;

typedef enum {
    ClientStateHandshake = 0,
    ClientStateActive = 1,
    ClientStateRequestingPing = 2,
    ClientStateWaitingPong = 3,
    ClientStateInvalid = 4,
} ClientState;

struct StatusStreaming;

struct Client {
    bool valid;
    ClientState state;
    mg_connection* conn;
    StatusStreaming* parent;
    mg_timer* heartbeat_timer;
    StatePublisherTransportHandle transport_handle;
    OrvoMessageQueue* queue; // DataMessage
    bool snapshot_pending; // asked for while the client was behind: sent once its queue drained
};

typedef struct {
    SharedByteArray data;
} DataMessage;

struct StatusStreaming {
    Client clients[kClients];
    OrvoMutex* client_alloc_mutex;
    StatePublisher* state_publisher;
};

class AllocLock {
public:
    explicit AllocLock(StatusStreaming* s) : m_(s->client_alloc_mutex) {
        orvo_check(orvo_mutex_acquire(m_, OrvoWaitForever) == OrvoStatusOk);
    }
    ~AllocLock() {
        orvo_mutex_release(m_);
    }
    AllocLock(const AllocLock&) = delete;
    AllocLock& operator=(const AllocLock&) = delete;

private:
    OrvoMutex* m_;
};

Client* client_of(mg_connection* conn) {
    return static_cast<Client*>(http_connection_context(conn)->context);
}

void client_publish_callback(const SharedByteArray* data, void* context) {
    auto* c = static_cast<Client*>(context);
    orvo_check(c->state != ClientStateHandshake);
    DataMessage m;
    SharedByteArray_init_set(&m.data, *data);
    const OrvoStatus status = orvo_message_queue_put(c->queue, &m, kPutTimeoutMs);
    if(orvo_message_queue_get_count(c->queue) > kPauseAbove) {
        state_publisher_set_paused(c->parent->state_publisher, c->transport_handle, true);
    }
    if(status != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Queue overflow, update skipped (%u)", static_cast<unsigned>(status));
        SharedByteArray_clear(&m.data);
    }
    mg_wakeup(web_srv_get_mgr(), c->conn->id, nullptr, 0);
}

void client_set_enabled(Client* c, bool enabled) {
    StatePublisher* p = c->parent->state_publisher;
    if(enabled && c->transport_handle == kNoTransport) {
        c->transport_handle = state_publisher_add_transport(p, StatePublisherTransportClassWebSocket, kFrameIntervalMs,
                                                            kRateLimit, client_publish_callback, c);
    } else if(!enabled && c->transport_handle != kNoTransport) {
        state_publisher_del_transport(p, c->transport_handle);
        c->transport_handle = kNoTransport;
    }
}

void drain_queue(Client* c, bool send) {
    DataMessage m;
    while(orvo_message_queue_get(c->queue, &m, 0) == OrvoStatusOk) {
        if(send) mg_ws_send(c->conn, SharedByteArray_data(m.data), SharedByteArray_size(m.data), WEBSOCKET_OP_BINARY);
        SharedByteArray_clear(&m.data);
    }
}

/** Frees what the slot holds. Under client_alloc_mutex. */
void client_free(Client* c) {
    if(c->valid && c->state != ClientStateHandshake) {
        client_set_enabled(c, false);
        if(c->heartbeat_timer) mg_timer_free(&web_srv_get_mgr()->timers, c->heartbeat_timer);
        c->heartbeat_timer = nullptr;
        drain_queue(c, false);
        orvo_message_queue_free(c->queue);
        c->queue = nullptr;
    }
    c->valid = false;
}

void client_heartbeat(void* arg) {
    auto* c = static_cast<Client*>(arg);
    if(c->state == ClientStateActive) {
        c->state = ClientStateRequestingPing;
    } else if(c->state == ClientStateWaitingPong) {
        c->state = ClientStateInvalid;
    } else {
        return;
    }
    mg_wakeup(web_srv_get_mgr(), c->conn->id, nullptr, 0);
}

void client_send_frame(mg_connection* conn, const void* data, size_t size) {
    Client* c = client_of(conn);
    switch(c->state) {
    case ClientStateActive:
        drain_queue(c, true);
        if(c->transport_handle != kNoTransport && orvo_message_queue_get_count(c->queue) <= kResumeAtMost) {
            if(c->snapshot_pending) {
                c->snapshot_pending = false;
                state_publisher_send_complete_snapshot(c->parent->state_publisher, c->transport_handle);
            }
            state_publisher_set_paused(c->parent->state_publisher, c->transport_handle, false);
        }
        break;
    case ClientStateRequestingPing:
        c->state = ClientStateWaitingPong;
        mg_ws_send(conn, data, size, WEBSOCKET_OP_PING);
        break;
    case ClientStateInvalid:
        conn->is_draining = 1;
        break;
    default:
        break;
    }
}

void client_on_text(Client* c, const struct mg_str& text) {
    cJSON* root = cJSON_ParseWithLength(text.buf, text.len);
    bool understood = false;
    if(root) {
        const cJSON* enable = cJSON_GetObjectItemCaseSensitive(root, "enable");
        if(cJSON_IsBool(enable)) {
            understood = true;
            client_set_enabled(c, cJSON_IsTrue(enable));
        }
        const cJSON* send = cJSON_GetObjectItemCaseSensitive(root, "send");
        if(cJSON_IsString(send) && strcmp(send->valuestring, "all") == 0 && c->transport_handle != kNoTransport) {
            understood = true;
            // A client that is behind gets its snapshot once it has caught up: put now, it could
            // fill the queue, and a message of the publisher arriving then would be lost.
            if(orvo_message_queue_get_count(c->queue) > kPauseAbove) {
                c->snapshot_pending = true;
            } else {
                state_publisher_send_complete_snapshot(c->parent->state_publisher, c->transport_handle);
            }
        }
        cJSON_Delete(root);
    }
    if(!understood) ORVO_LOG_E(TAG, "bad request");
}

void client_on_message(mg_connection* conn, mg_ws_message* msg) {
    Client* c = client_of(conn);
    if(c->state == ClientStateHandshake || c->state == ClientStateInvalid) {
        ORVO_LOG_W(TAG, "WS message in invalid client state");
    }
    switch(msg->flags & 0x0F) {
    case WEBSOCKET_OP_PONG:
        c->state = ClientStateActive;
        c->heartbeat_timer->expire = mg_millis() + kHeartbeatMs;
        mg_wakeup(web_srv_get_mgr(), conn->id, nullptr, 0);
        break;
    case WEBSOCKET_OP_TEXT:
        client_on_text(c, msg->data);
        break;
    case WEBSOCKET_OP_PING:
        mg_ws_send(conn, msg->data.buf, msg->data.len, WEBSOCKET_OP_PONG);
        mg_wakeup(web_srv_get_mgr(), conn->id, nullptr, 0);
        break;
    default:
        break;
    }
}

void client_connection_open(mg_connection* conn) {
    Client* c = client_of(conn);
    orvo_check(c->state == ClientStateHandshake && c->parent);
    c->state = ClientStateActive;
    conn->is_ws_own_pong = 1; // client_on_message answers pings, once each
    c->heartbeat_timer = mg_timer_add(conn->mgr, kHeartbeatMs, MG_TIMER_REPEAT, client_heartbeat, c);
    c->queue = orvo_message_queue_alloc(kQueueSize, sizeof(DataMessage));
    c->transport_handle = kNoTransport;
}

void client_connection_on_open_rejected(mg_connection* conn) {
    std::vector<uint8_t> buf;
    if(state_publisher_serialize_error_message(nullptr, &buf, QVX_Error_Severity_FATAL, QVX_Error_Cause_RESOURCE_LIMIT)) {
        mg_ws_send(conn, buf.data(), buf.size(), WEBSOCKET_OP_BINARY);
    }
    // A close frame before the drop, so the client knows it was refused for now
    const uint8_t code[2] = {(uint8_t)(kCloseTryAgainLater >> 8), (uint8_t)(kCloseTryAgainLater & 0xFF)};
    mg_ws_send(conn, code, sizeof(code), WEBSOCKET_OP_CLOSE);
    conn->is_draining = 1;
}

void client_connection_close(mg_connection* conn) {
    ConnectionContext* cc = http_connection_context(conn);
    if(auto* c = static_cast<Client*>(cc->context)) {
        AllocLock lock(c->parent);
        client_free(c);
    }
    cc->ws.on_open = nullptr;
    cc->ws.on_message = nullptr;
    cc->on_close = nullptr;
    cc->on_wakeup = nullptr;
    cc->context = nullptr;
}

} // namespace

void* http_api_status_ws_alloc(void) {
    auto* s = new StatusStreaming();
    s->client_alloc_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return s;
}

void http_api_status_ws_free(void* ctx) {
    auto* s = static_cast<StatusStreaming*>(ctx);
    {
        AllocLock lock(s);
        for(auto& c : s->clients) client_free(&c);
    }
    if(s->state_publisher) orvo_record_close(RECORD_STATE_PUBLISHER);
    orvo_mutex_free(s->client_alloc_mutex);
    delete s;
}

bool http_api_status_ws_callback(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void* ctx) {
    if(!orvo_string_empty(path)) return false;
    auto* s = static_cast<StatusStreaming*>(ctx);
    ConnectionContext* cc = http_connection_context(conn);
    if(!s->state_publisher)
        s->state_publisher = static_cast<StatePublisher*>(orvo_record_open_ex(RECORD_STATE_PUBLISHER, 0));
    Client* client = nullptr;
    if(!s->state_publisher) {
        ORVO_LOG_W(TAG, "State publisher is unavailable");
    } else {
        AllocLock lock(s);
        for(auto& c : s->clients) {
            if(c.valid) continue;
            c = Client{};
            c.valid = true;
            c.state = ClientStateHandshake;
            c.conn = conn;
            c.parent = s;
            c.transport_handle = kNoTransport;
            client = &c;
            break;
        }
        if(!client) ORVO_LOG_W(TAG, "No available websockets");
    }
    if(client) {
        cc->ws.on_open = client_connection_open;
        cc->ws.on_message = client_on_message;
        cc->on_close = client_connection_close;
        cc->on_wakeup = client_send_frame;
        cc->context = client;
    } else {
        cc->ws.on_open = client_connection_on_open_rejected;
    }
    mg_ws_upgrade(conn, msg, "Access-Control-Allow-Origin: *\r\n");
    return true;
}
