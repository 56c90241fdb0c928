// The "account" API module: the link between the device and a cloud account, which the MQTT service
// holds (status, account details, linking by a PIN, unlinking) and the broker configuration.
// Every call into the MQTT service is bounded (the service's own time limit): a call that gets no
// answer is answered 503. A link request waits for the PIN event at most 3 s.
#include "http_api_device_modules_internal.h"
#include "http_api_paths_internal.h"

#include <mqtt.h>

#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>
#include <string>

#define TAG "HttpAccount"

namespace {

constexpr uint64_t kPinTimeoutMs = 3000;
constexpr const char* kUnavailable = "Service Unavailable";

const char* status_name(MqttStatus status) {
    switch(status) {
    case MqttStatusError:
        return "error";
    case MqttStatusNotConnected:
        return "disconnected";
    default:
        return "connected";
    }
}

std::string json_text(cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text ? text : "{}";
    cJSON_free(text);
    cJSON_Delete(root);
    return out + "\n";
}

// ---- Link: the PIN arrives as an MQTT event --------------------------------------------------

// One waiting link request. The MQTT thread fills in the PIN and wakes the connection; the timer,
// the wake-up and the close run in the server thread, and the first of them ends it.
struct MqttLinkContext {
    unsigned long conn_id = 0;
    uint64_t ticket = http_api_wakeup_ticket();
    OpenRecord<Mqtt> mqtt{RECORD_MQTT};
    OrvoPubSubSubscription* mqtt_event_sub = nullptr;
    mg_timer* timeout_timer = nullptr;
    std::mutex lock; // the PIN is written on the MQTT thread
    std::string pin; // passed on whole, as the cloud sent it
    int64_t pin_expires_at = 0;
    bool has_pin = false;
};

void link_end(mg_connection* conn, MqttLinkContext* ctx) {
    ConnectionContext* cc = http_connection_context(conn);
    cc->on_wakeup = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
    if(ctx->timeout_timer) mg_timer_free(&web_srv_get_mgr()->timers, ctx->timeout_timer);
    if(ctx->mqtt_event_sub) orvo_pubsub_unsubscribe(mqtt_get_pubsub(ctx->mqtt.get()), ctx->mqtt_event_sub);
    delete ctx;
}

// MQTT thread: copies the PIN and wakes the connection, never waits.
void link_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type != MqttEventTypeLinkPinReceived) return;
    auto* ctx = static_cast<MqttLinkContext*>(context);
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        ctx->pin = event->data.link_pin_received.pin ? event->data.link_pin_received.pin : "";
        ctx->pin_expires_at = event->data.link_pin_received.expires_at;
        ctx->has_pin = true;
    }
    mg_wakeup(web_srv_get_mgr(), ctx->conn_id, &ctx->ticket, sizeof(ctx->ticket));
}

void link_wakeup(mg_connection* conn, const void* data, size_t size) {
    auto* ctx = static_cast<MqttLinkContext*>(http_connection_context(conn)->context);
    if(!ctx || !http_api_wakeup_is(data, size, ctx->ticket)) return;
    std::string pin;
    int64_t expires_at = 0;
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        if(!ctx->has_pin) return;
        pin = ctx->pin;
        expires_at = ctx->pin_expires_at;
    }
    link_end(conn, ctx);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "code", pin.c_str()); // escaped by the printer
    cJSON_AddNumberToObject(root, "expires_at", static_cast<double>(expires_at));
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS_CLOSE, "%s", json_text(root).c_str());
    conn->is_draining = 1;
}

void link_close(mg_connection* conn) {
    auto* ctx = static_cast<MqttLinkContext*>(http_connection_context(conn)->context);
    if(ctx) link_end(conn, ctx);
}

void link_timeout(void* arg) {
    auto* conn = static_cast<mg_connection*>(arg);
    auto* ctx = static_cast<MqttLinkContext*>(http_connection_context(conn)->context);
    if(!ctx) return;
    ctx->timeout_timer = nullptr; // a one-shot timer is freed by the manager once it ran
    link_end(conn, ctx);
    http_api_reply_error(conn, 503, "PIN request timeout", true);
    conn->is_draining = 1;
}

void link_post(mg_connection* conn) {
    auto* ctx = new MqttLinkContext();
    const MqttStatus status = mqtt_get_status(ctx->mqtt.get());
    if(status != MqttStatusConnectedNotLinked) {
        delete ctx;
        http_api_reply_error(conn, 400, status == MqttStatusConnectedLinked ? "Already linked" : "Not connected");
        return;
    }
    ctx->conn_id = conn->id;
    ConnectionContext* cc = http_connection_context(conn);
    cc->on_close = link_close;
    cc->on_wakeup = link_wakeup;
    cc->context = ctx;
    ctx->mqtt_event_sub = orvo_pubsub_subscribe(mqtt_get_pubsub(ctx->mqtt.get()), link_event, ctx);
    ctx->timeout_timer = mg_timer_add(web_srv_get_mgr(), kPinTimeoutMs, MG_TIMER_ONCE, link_timeout, conn);
    if(!mqtt_request_link_pin(ctx->mqtt.get())) {
        // Not sent (the link changed meanwhile or the service did not answer)
        link_end(conn, ctx);
        http_api_reply_error(conn, 400, "Not connected");
    }
}

// ---- The other rows ---------------------------------------------------------------------------

bool unlink_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodDelete);
    } else if(method != HttpMethodDelete) {
        http_reply_405_method_not_allowed(conn, HttpMethodDelete, false);
    } else {
        OpenRecord<Mqtt> mqtt(RECORD_MQTT);
        if(mqtt_unlink(mqtt.get())) {
            http_api::reply_ok(conn);
        } else {
            http_api::reply_error(conn, 503, kUnavailable);
        }
    }
    return true;
}

bool link_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    link_post(conn);
    return true;
}

bool info_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<Mqtt> mqtt(RECORD_MQTT);
    MqttSessionInfo info{orvo_string_alloc(), orvo_string_alloc(), orvo_string_alloc(), false};
    mqtt_get_session_info(mqtt.get(), &info);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "linked", info.is_valid);
    if(info.is_valid) {
        // Texts from the cloud: escaped by the printer
        cJSON_AddStringToObject(root, "id", orvo_string_get_cstr(info.session_id));
        cJSON_AddStringToObject(root, "email", orvo_string_get_cstr(info.email));
        cJSON_AddStringToObject(root, "user_id", orvo_string_get_cstr(info.user_id));
    }
    orvo_string_free(info.session_id);
    orvo_string_free(info.email);
    orvo_string_free(info.user_id);
    http_api::reply_json_text(conn, 200, json_text(root));
    return true;
}

bool status_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<Mqtt> mqtt(RECORD_MQTT);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "status", status_name(mqtt_get_status(mqtt.get())));
    http_api::reply_json_text(conn, 200, json_text(root));
    return true;
}

bool backend_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<Mqtt> mqtt(RECORD_MQTT);
    if(method == HttpMethodGet) {
        MqttConfig config{};
        mqtt_get_config(mqtt.get(), &config);
        OrvoString* text = orvo_string_alloc();
        if(mqtt_config_serialize(&config, text)) {
            http_api::reply_json_text(conn, 200, std::string(orvo_string_get_cstr(text)) + "\n");
        } else {
            http_api::reply_error(conn, 503, kUnavailable);
        }
        orvo_string_free(text);
        return true;
    }
    MqttConfig config{};
    if(!mqtt_config_deserialize(&config, msg->body.buf, msg->body.len)) {
        http_api::reply_error(conn, 400, "Malformed request");
    } else if(!mqtt_config_is_valid(&config)) {
        http_api::reply_error(conn, 400, "Invalid value");
    } else if(!mqtt_set_config(mqtt.get(), &config)) {
        http_api::reply_error(conn, 503, kUnavailable);
    } else {
        http_api::reply_ok(conn);
    }
    return true;
}

const HttpHandler kAccountRows[] = {
    {"", HttpMethodAny, HttpHandlerCustom, {.custom = {nullptr, nullptr, unlink_request, nullptr}}},
    {"link", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, link_request, nullptr}}},
    {"info", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, info_request, nullptr}}},
    {"status", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, status_request, nullptr}}},
    {"backend", HttpMethodGet | HttpMethodPut, HttpHandlerCustom, {.custom = {nullptr, nullptr, backend_request, nullptr}}},
};

} // namespace

void* http_api_account_alloc(void) {
    return http_api_sub_table_alloc(kAccountRows, sizeof(kAccountRows) / sizeof(kAccountRows[0]));
}
