// The MQTT HTTP relay. The MQTT thread only copies a request and wakes the relay thread; the relay
// thread checks it, sends it to the local web server on loopback (a connection marked as the
// cloud's, out of band, so the access decision judges it) and publishes the raw response to the
// request's response topic. Publishing never waits (the MQTT service takes it or refuses it).
#include "mqtt_http_proxy.h"
#include "mqtt_http_proxy_internal.h"

#include <mqtt.h>

#include <mongoose.h>
#include <mongoose_fd.h>
#include <mongoose_origin.h>
#include <network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#define TAG "MqttHttpProxy"

using namespace mqtt_http_proxy;

namespace {

constexpr uint32_t kTimeoutMs = 5000;
/** A response that would not fit the MQTT service's send limit (with the message's own bytes) is
 * answered with an error instead. */
constexpr size_t kResponseMax = MQTT_SEND_BUFFER_LIMIT - 4096;
/** Relayed requests in flight at once; more are answered at once with 503. */
constexpr int kInFlightMax = 4;
constexpr const char* kUnprocessable = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
constexpr const char* kTooLarge = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 19\r\n\r\nResponse too large\n";
constexpr const char* kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

struct MqttHttpProxyRequest {
    Mqtt* mqtt;
    std::string response_topic; // without sessions/<id>/up/v1/
    std::string correlation_data;
    std::string data; // the whole request text
    uint32_t start_tick;
    std::string response; // what the local server sent so far
    bool answered = false;
};

struct MqttHttpProxySrv {
    Mqtt* mqtt = nullptr;
    mg_mgr mgr{};
    std::atomic<unsigned long> wakeup_id{0};
    int in_flight = 0;
};

MqttHttpProxySrv* g_proxy = nullptr;

bool wants_answer(const MqttHttpProxyRequest& r) {
    return !r.response_topic.empty() && !r.correlation_data.empty();
}

void answer(MqttHttpProxyRequest& r, const char* data, size_t size) {
    if(!wants_answer(r) || r.answered) return;
    r.answered = true;
    MqttProperty property{};
    property.type = MqttPropertyTypeCorrelationData;
    property.value.string = r.correlation_data.data();
    property.string_size = r.correlation_data.size();
    if(!mqtt_publish_ex(r.mqtt, MqttQosAtLeastOnce, r.response_topic.c_str(), data, size, &property, 1)) {
        ORVO_LOG_W(TAG, "Response not sent (the link refused it)");
    }
}

void http_handler(mg_connection* c, int ev, void* ev_data) {
    auto* r = static_cast<MqttHttpProxyRequest*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        mg_send(c, r->data.data(), r->data.size());
        break;
    case MG_EV_READ: {
        r->response.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        mg_iobuf_del(&c->recv, 0, c->recv.len);
        const size_t whole = response_complete(r->response);
        if(whole > kResponseMax || (whole == 0 && r->response.size() > kResponseMax)) {
            ORVO_LOG_E(TAG, "HTTP response too large");
            answer(*r, kTooLarge, strlen(kTooLarge));
            c->is_closing = 1;
        } else if(whole > 0) {
            ORVO_LOG_T(TAG, "HTTP resp: %.*s", static_cast<int>(std::min<size_t>(whole, 64)), r->response.c_str());
            answer(*r, r->response.data(), whole);
            c->is_closing = 1;
        }
        break;
    }
    case MG_EV_POLL:
        if(orvo_get_tick() - r->start_tick >= orvo_ms_to_ticks(kTimeoutMs)) {
            ORVO_LOG_E(TAG, "HTTP timeout");
            r->answered = true; // a late request gets no answer
            c->is_closing = 1;
        }
        break;
    case MG_EV_ERROR:
        ORVO_LOG_E(TAG, "Failed to process request");
        answer(*r, kUnprocessable, strlen(kUnprocessable));
        break;
    case MG_EV_CLOSE:
        // A response that ends with the connection (no length) is whole now
        if(!r->answered && !r->response.empty() && r->response.find("\r\n\r\n") != std::string::npos) {
            answer(*r, r->response.data(), r->response.size());
        }
        ORVO_LOG_T(TAG, "HTTP connection closed");
        g_proxy->in_flight--;
        delete r;
        c->fn_data = nullptr;
        break;
    default:
        break;
    }
}

void process(MqttHttpProxySrv* p, std::unique_ptr<MqttHttpProxyRequest> r) {
    const Verdict verdict = check_request(r->data);
    if(verdict != Verdict::Ok) {
        ORVO_LOG_E(TAG, "Bad request (%s)", verdict_name(verdict));
        answer(*r, kUnprocessable, strlen(kUnprocessable));
        return;
    }
    if(p->in_flight >= kInFlightMax) {
        ORVO_LOG_W(TAG, "Too many relayed requests at once");
        answer(*r, kBusy, strlen(kBusy));
        return;
    }
    MqttHttpProxyRequest* raw = r.get();
    mg_connection* c = mg_connect_from(&p->mgr, "tcp://127.0.0.1:80", http_handler, raw, MgOriginCloud);
    if(!c) {
        ORVO_LOG_E(TAG, "Failed to process request");
        answer(*r, kUnprocessable, strlen(kUnprocessable));
        return;
    }
    p->in_flight++;
    r.release(); // the connection owns it now
}

void wakeup_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_WAKEUP) return;
    auto* p = static_cast<MqttHttpProxySrv*>(c->fn_data);
    const auto* data = static_cast<struct mg_str*>(ev_data);
    orvo_check(data->len == sizeof(MqttHttpProxyRequest*));
    MqttHttpProxyRequest* raw = nullptr;
    memcpy(&raw, data->buf, sizeof(raw));
    process(p, std::unique_ptr<MqttHttpProxyRequest>(raw));
}

// MQTT thread: copy and wake the relay thread, nothing else.
void on_request(const MqttMessage* message, void* context) {
    auto* p = static_cast<MqttHttpProxySrv*>(context);
    auto r = std::make_unique<MqttHttpProxyRequest>();
    r->mqtt = p->mqtt;
    r->start_tick = orvo_get_tick();
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    r->data.assign(static_cast<const char*>(data), size);
    OrvoString* text = orvo_string_alloc();
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, text)) {
        r->response_topic = orvo_string_get_cstr(text);
    }
    orvo_string_reset(text);
    if(mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, text)) {
        r->correlation_data.assign(orvo_string_get_cstr(text), orvo_string_size(text));
    }
    orvo_string_free(text);
    MqttHttpProxyRequest* raw = r.release();
    const unsigned long id = p->wakeup_id.load();
    if(id == 0 || !mg_wakeup(&p->mgr, id, &raw, sizeof(raw))) {
        ORVO_LOG_W(TAG, "Request dropped: the relay is not ready");
        delete raw;
    }
}

} // namespace

extern "C" int32_t mqtt_http_proxy_srv(void* context) {
    (void)context;
    auto* p = new MqttHttpProxySrv();
    g_proxy = p;
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_mgr_init(&p->mgr);
    mg_connection* w = mg_wakeup_listener(&p->mgr, wakeup_handler, p);
    orvo_check(w);
    p->wakeup_id = w->id;
    p->mqtt = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
    mqtt_subscribe(p->mqtt, MqttQosExactlyOnce, "http-request", on_request, p);
    for(;;) mg_mgr_poll(&p->mgr, 1000);
    return 0;
}
