// The MQTT service: one MQTT 5 connection (libmosquitto, driven from this thread through its
// socket and loop calls) to the cloud broker while Wi-Fi is up, the topic scheme, presence and
// will, back-off, the publish/subscribe API, settings and saved state, and the account link.
//
// Status model (one for every failure):
//   NotConnected          no connection; the last attempt failed on the way (name lookup, TCP,
//                         TLS handshake, CONNACK refused) or the connection was lost
//   Error                 the last attempt could not even be set up here (no client, the TLS
//                         context or the client certificate could not be made)
//   ConnectedNotLinked / ConnectedLinked   after a good CONNACK, by the saved state
// Every failure while Wi-Fi is up is retried with the same back-off (2 s doubling to 60 s; a
// granted subscription resets it); a close for an immediate reconnect (link, unlink, refused
// credentials, new configuration) skips the wait. Without Wi-Fi nothing is retried.
#include "mqtt.h"
#include "mqtt_internal.h"

#include <mongoose.h>
#include <mongoose_fd.h>
#include <mongoose_port.h>
#include <network.h>
#include <setting_provider.h>
#include <sysctl.h>
#include <version/version.h>
#include <web_server.h>
#include <wifi.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <orvo_hal_random.h>
#include <orvo_hal_version.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Runs the cloud connection on one thread: mqtt_srv loads settings and saved state, then stays in
// a Mongoose loop. Other threads post an owned MqttApiMessage through hand_over(), which
// api_handler() receives and handle() carries out; call() also waits for the answer. Socket
// readiness and a one-second timer drive libmosquitto. Its callbacks only mark the connection for
// closing; finish_close() tears it down once the library has returned, and retry() starts the next
// attempt. Status and byte count are atomic, the subscription list has a mutex, and other threads
// read configuration and link data from locked copies.
#define TAG "Mqtt"

using namespace mqtt_internal;

namespace {

// The waits run 2, 4, 8, 16, 32 and then 60 s, because 64 s is cut to the maximum.
constexpr uint32_t kReconnectDelayFirstMs = 2000;
constexpr uint32_t kReconnectDelayMaxMs = 60000;
constexpr int kKeepAliveS = 600;
constexpr uint64_t kMiscPeriodMs = 1000;
constexpr const char* kWillMessage = "{\"status\":\"offline\"}";

// handle() crashes on a type without a case there, so a new request needs both an entry here and
// its case. Count is the bound that api_handler checks and must stay above every real type.
typedef enum : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypeUnlink = 1,
    MqttApiMessageTypeRequestPin = 2,
    MqttApiMessageTypeGetSessionInfo = 3,
    MqttApiMessageTypeGetConfig = 4,
    MqttApiMessageTypeSetConfig = 5,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeWifiState = 9,
    MqttApiMessageTypeCount = 10,
} MqttApiMessageType;

// The answer of a call that waits; shared, so a caller that gave up leaves it to the MQTT thread.
struct Answer {
    // Created with the answer and freed with its last owner, either the waiting caller or the
    // message still queued for the MQTT thread. Freeing it when a caller times out would leave the
    // MQTT thread setting a dead flag.
    OrvoEventFlag* lock = orvo_event_flag_alloc();
    std::atomic<bool> result{false};
    ~Answer() {
        orvo_event_flag_free(lock);
    }
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
};

// A property with its own storage, since the caller's pointers need only last for the publishing
// call. `integer` holds the expiry interval; `text` holds the response topic or the correlation
// data, which may contain zero bytes.
struct PropertyCopy {
    MqttPropertyType type;
    int32_t integer = 0;
    std::string text;
};

} // namespace

// One request on its way to the MQTT thread. Which fields count depends on `type`; the texts are
// copies, so the caller's buffers may go as soon as the call returns.
struct MqttApiMessage {
    MqttApiMessageType type;
    MqttScope scope = MqttScopeSession;
    MqttQos qos = MqttQosAtMostOnce;
    std::string topic;
    std::string data;
    std::vector<PropertyCopy> properties;
    MqttConfig config{};
    WifiState wifi_state = WifiStateUnknown;
    std::shared_ptr<Answer> answer; // none when nobody waits
};

// A view of the library's message, built on the stack in on_message. It and what it points to last
// only for the callback.
struct MqttMessage {
    const mosquitto_message* message;
    const mosquitto_property* properties;
};

// `topic` is the bare name; the full path is built from it and `scope` at each sending, because
// the session id in it can change.
struct MqttSubscription {
    std::string topic;
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
};

// `settings` and `state` belong to the MQTT thread, which reads them without a lock;
// publish_copies must follow every change so that other threads see it.
struct Mqtt {
    mg_mgr mgr{};
    mosquitto* connection = nullptr;
    mg_fd_watch* watch = nullptr;
    SSL_CTX* ssl_ctx = nullptr;
    mg_timer* reconnect_timer = nullptr;
    mg_timer* misc_timer = nullptr;
    OrvoPubSub* pubsub = nullptr;
    char device_serial[25] = {};
    std::mutex subscriptions_mutex;
    std::list<MqttSubscription> subscriptions; // registration order
    std::atomic<unsigned long> api_conn_id{0};
    uint32_t reconnect_delay_ms = kReconnectDelayFirstMs;
    MqttSettings settings{};
    MqttSavedState state{};
    std::atomic<MqttStatus> status{MqttStatusNotConnected};
    bool is_wifi_up = false;
    // Makes retry() skip the wait once; connection_open and attempt_failed clear it.
    bool should_reconnect_now = false;
    // MQTT thread only
    bool is_resolving = false;
    uint32_t attempt = 0; // counts connection attempts: a late lookup answer of an older one is ignored
    bool close_requested = false;
    bool connection_lost = false;
    std::map<int, size_t> in_flight; // message id -> bytes counted in pending_bytes
    std::string firmware_version;
    // Read by other threads: copies kept under this lock by the MQTT thread
    std::mutex copy_mutex;
    MqttConfig config_copy{};
    MqttSavedState state_copy{};
    // Bytes handed over for sending and not yet written (our own count: libmosquitto keeps none)
    std::atomic<size_t> pending_bytes{0};
};

namespace {

// ---- Files --------------------------------------------------------------------------------------

bool url_valid(const SettingProviderSetting*, const char* value) {
    MqttConfig c{};
    // The copy is cut to the field's size, so an overlong address could pass as a shorter valid
    // one; the length test on the original text rules that out.
    snprintf(c.server_url, sizeof(c.server_url), "%s", value);
    return strlen(value) <= MQTT_SERVER_URL_MAX && mqtt_config_is_valid(&c);
}

const char* const kCertTypeNames[] = {"default", "custom", "none"};
const MqttClientCertType kDefaultCertType = MqttClientCertTypeDefault;
const SettingProviderStringInterface kUrl = {url_valid, "default", sizeof(MqttConfig::server_url)};
const SettingProviderEnumInterface kCertType = {kCertTypeNames, 3, sizeof(MqttClientCertType), &kDefaultCertType};
const SettingProviderBoolInterface kIgnore = {nullptr, false};
// These tables map file keys to struct members by offset. The counts in the Struct entries (3, 1
// and 5) are written by hand, so a new field needs its row and a higher count, or it is neither
// loaded nor saved.
const SettingProviderSetting kConfigFields[] = {
    {"server_url", &kUrl, nullptr, offsetof(MqttConfig, server_url), SettingProviderSettingTypeString},
    {"client_cert_type", &kCertType, nullptr, offsetof(MqttConfig, client_cert_type), SettingProviderSettingTypeEnum},
    {"ignore_server_cert", &kIgnore, nullptr, offsetof(MqttConfig, ignore_server_cert), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kConfigStruct = {nullptr, kConfigFields, 3};
const SettingProviderSetting kSettingsFields[] = {
    {"config", &kConfigStruct, nullptr, offsetof(MqttSettings, config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kSettingsStruct = {nullptr, kSettingsFields, 1};
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettingsStruct, nullptr, 0, SettingProviderSettingTypeStruct};

const SettingProviderStringInterface kField = {nullptr, "", MQTT_FIELD_MAX + 1};
const SettingProviderStringInterface kToken = {nullptr, "", MQTT_TOKEN_MAX + 1};
const SettingProviderSetting kStateFields[] = {
    {"client_id", &kField, nullptr, offsetof(MqttSavedState, client_id), SettingProviderSettingTypeString},
    {"session_id", &kField, nullptr, offsetof(MqttSavedState, session_id), SettingProviderSettingTypeString},
    {"user_id", &kField, nullptr, offsetof(MqttSavedState, user_id), SettingProviderSettingTypeString},
    {"email", &kField, nullptr, offsetof(MqttSavedState, email), SettingProviderSettingTypeString},
    {"token", &kToken, nullptr, offsetof(MqttSavedState, token), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kStateStruct = {nullptr, kStateFields, 5};
const SettingProviderSetting kStateRoot = {nullptr, &kStateStruct, nullptr, 0, SettingProviderSettingTypeStruct};

template <typename T>
void file_load(const char* path, const SettingProviderSetting* root, T* value) {
    SettingProvider* p = setting_provider_alloc(path, 1, nullptr, 0);
    setting_provider_load(p, root, value);
    setting_provider_free(p);
}

template <typename T>
bool file_save(const char* path, const SettingProviderSetting* root, const T* value) {
    SettingProvider* p = setting_provider_alloc(path, 1, nullptr, 0);
    const bool ok = setting_provider_save(p, root, value);
    setting_provider_free(p);
    if(!ok) ORVO_LOG_E(TAG, "Failed to save %s", path);
    return ok;
}

void publish_copies(Mqtt* m) {
    std::lock_guard<std::mutex> g(m->copy_mutex);
    m->config_copy = m->settings.config;
    m->state_copy = m->state;
}

void save_state(Mqtt* m) {
    file_save(MQTT_STATE_PATH, &kStateRoot, &m->state);
    publish_copies(m);
}

// ---- Status and events --------------------------------------------------------------------------

void set_status(Mqtt* m, MqttStatus status) {
    // The exchange stores and compares in one step, so a repeated status publishes nothing. The
    // new value is already readable when subscribers run.
    if(m->status.exchange(status) == status) return;
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.data.status_changed.status = status;
    orvo_pubsub_publish(m->pubsub, &event);
}

void publish_event(Mqtt* m, MqttEventType type) {
    MqttEvent event{};
    event.type = type;
    orvo_pubsub_publish(m->pubsub, &event);
}

// Device topics work on any accepted connection, which linking itself depends on; session topics
// need the link, because their path carries the session id.
bool scope_valid(MqttStatus status, MqttScope scope) {
    if(scope == MqttScopeDevice) return status == MqttStatusConnectedNotLinked || status == MqttStatusConnectedLinked;
    return status == MqttStatusConnectedLinked;
}

const char* scope_id(Mqtt* m, MqttScope scope) {
    return scope == MqttScopeDevice ? m->device_serial : m->state.session_id;
}

// ---- Connection ---------------------------------------------------------------------------------

void connection_open(Mqtt* m);
void watch_update(Mqtt* m);

void reconnect_timer_stop(Mqtt* m) {
    if(m->reconnect_timer) {
        mg_timer_free(&m->mgr.timers, m->reconnect_timer);
        m->reconnect_timer = nullptr;
    }
}

void on_reconnect_timer(void* arg) {
    auto* m = static_cast<Mqtt*>(arg);
    m->reconnect_timer = nullptr; // a one-shot timer is freed by the manager after this call
    if(m->is_wifi_up && !m->connection && !m->is_resolving) connection_open(m);
}

void reconnect_timer_start(Mqtt* m) {
    reconnect_timer_stop(m);
    ORVO_LOG_I(TAG, "Reconnecting in %lu ms", static_cast<unsigned long>(m->reconnect_delay_ms));
    m->reconnect_timer = mg_timer_add(&m->mgr, m->reconnect_delay_ms, MG_TIMER_ONCE, on_reconnect_timer, m);
    // Doubled only after the timer has taken the present value: the first failure waits 2000 ms
    // and leaves 4000 for the next. A granted subscription or a new configuration brings it back
    // to the start.
    m->reconnect_delay_ms = std::min(m->reconnect_delay_ms * 2, kReconnectDelayMaxMs);
}

// After a failed attempt or a lost connection: again at once or after the back-off, while Wi-Fi is up.
void retry(Mqtt* m) {
    if(!m->is_wifi_up) return;
    if(m->should_reconnect_now) {
        connection_open(m);
    } else {
        reconnect_timer_start(m);
    }
}

// Ends the connection and starts the next attempt. It must not run inside a library callback, as
// it destroys the client that is calling; that is why callbacks set flags and finish_close()
// brings control here afterwards.
void teardown(Mqtt* m) {
    if(!m->connection) return;
    // What is queued (an unlink message) goes out before the socket closes
    for(int i = 0; i < 8 && mosquitto_socket(m->connection) >= 0 && mosquitto_want_write(m->connection); i++) {
        if(mosquitto_loop_write(m->connection, 1) != MOSQ_ERR_SUCCESS) break;
    }
    // The watch goes first, while the descriptor is still open: mosquitto_destroy closes the
    // socket, and a watch left behind would refer to a closed or reused number.
    mg_fd_watch_free(m->watch);
    m->watch = nullptr;
    // The socket closes without DISCONNECT: the broker publishes the will, as for a lost link
    mosquitto_destroy(m->connection);
    m->connection = nullptr;
    if(m->ssl_ctx) SSL_CTX_free(m->ssl_ctx);
    m->ssl_ctx = nullptr;
    // Messages of this connection will not be confirmed any more, so their bytes are written off.
    // Publishes still queued for this thread lose their count too, which is why every subtraction
    // is limited to what is left.
    m->in_flight.clear();
    m->pending_bytes = 0;
    m->close_requested = false;
    m->connection_lost = false;
    ORVO_LOG_W(TAG, "MQTT Connection closed");
    // Status and the per-connection fields are settled before retry(), because connection_open
    // does nothing while `connection` is set and may itself report Error.
    set_status(m, MqttStatusNotConnected);
    retry(m);
}

// Marks the connection to be closed (after the library call that is running, if any).
void connection_close(Mqtt* m, bool reconnect_now) {
    if(!m->connection) return;
    // If several reasons to close come before the teardown, the last call decides whether the wait
    // is skipped.
    m->should_reconnect_now = reconnect_now;
    m->close_requested = true;
}

void finish_close(Mqtt* m) {
    if(m->connection && (m->close_requested || m->connection_lost)) teardown(m);
}

// `counted` says whether publish_checked has already added the bytes to pending_bytes on the
// caller's thread. Then each failure must take them back; for the service's own messages nothing
// is added until libmosquitto has accepted them.
bool publish_internal(Mqtt* m, MqttScope scope, MqttQos qos, const std::string& topic, const std::string& data,
                      const std::vector<PropertyCopy>& properties, bool counted) {
    auto uncount = [&] {
        if(counted) m->pending_bytes -= std::min(m->pending_bytes.load(), data.size());
    };
    // Checked again although publish_checked did so: the connection may have dropped or the link
    // gone while the message was queued.
    const MqttStatus status = m->status.load();
    if(!m->connection || !scope_valid(status, scope)) {
        ORVO_LOG_E(TAG, "Unable to publish: scope: %d, status: %d", scope, status);
        uncount();
        return false;
    }
    mosquitto_property* props = nullptr;
    for(const PropertyCopy& p : properties) {
        switch(p.type) {
        case MqttPropertyTypeExpiryInterval:
            mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, static_cast<uint32_t>(p.integer));
            break;
        case MqttPropertyTypeResponseTopic:
            mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC,
                                          make_topic_path(scope, scope_id(m, scope), Direction::Up, p.text).c_str());
            break;
        case MqttPropertyTypeCorrelationData:
            // MQTT stores the length of binary data in 16 bits, so longer data is cut: 70000 bytes
            // become 65535.
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p.text.data(),
                                          static_cast<uint16_t>(std::min<size_t>(p.text.size(), 65535)));
            break;
        }
    }
    const std::string path = make_topic_path(scope, scope_id(m, scope), Direction::Up, topic);
    int mid = 0;
    const int rc = mosquitto_publish_v5(m->connection, &mid, path.c_str(), static_cast<int>(data.size()), data.data(),
                                        qos, false, props);
    mosquitto_property_free_all(&props);
    if(rc != MOSQ_ERR_SUCCESS) {
        ORVO_LOG_E(TAG, "Publish to '%s' failed: %s", path.c_str(), mosquitto_strerror(rc));
        uncount();
        return false;
    }
    if(counted) m->in_flight[mid] += data.size();
    if(!counted) {
        m->pending_bytes += data.size();
        m->in_flight[mid] += data.size();
    }
    // The accepted message may still be queued in the library; without asking for write readiness
    // it could lie there until the next misc timer, up to a second.
    watch_update(m);
    return true;
}

bool publish_device(Mqtt* m, MqttQos qos, const char* topic, const std::string& data) {
    return publish_internal(m, MqttScopeDevice, qos, topic, data, {}, false);
}

void send_subscription(Mqtt* m, const MqttSubscription& s) {
    orvo_check(m->connection);
    const std::string path = make_topic_path(s.scope, scope_id(m, s.scope), Direction::Down, s.topic);
    ORVO_LOG_D(TAG, "Subscribing to %s", path.c_str());
    const int rc = mosquitto_subscribe_v5(m->connection, nullptr, path.c_str(), s.qos, 0, nullptr);
    if(rc != MOSQ_ERR_SUCCESS) ORVO_LOG_E(TAG, "Subscribe to '%s' failed: %s", path.c_str(), mosquitto_strerror(rc));
}

void subscribe_valid(Mqtt* m) {
    std::vector<MqttSubscription> list;
    {
        std::lock_guard<std::mutex> g(m->subscriptions_mutex);
        list.assign(m->subscriptions.begin(), m->subscriptions.end());
    }
    for(const MqttSubscription& s : list) {
        if(scope_valid(m->status.load(), s.scope)) send_subscription(m, s);
    }
    watch_update(m);
}

void reset_saved_state(Mqtt* m) {
    // Starting from an empty state drops session, user, email and token together. The client id is
    // drawn anew, so the next connection is a new client to the broker.
    MqttSavedState fresh{};
    uint8_t random[8];
    orvo_hal_random_fill_buf(random, sizeof(random));
    snprintf(fresh.client_id, sizeof(fresh.client_id), "%s", make_client_id(random).c_str());
    m->state = fresh;
    save_state(m);
}

// ---- Library callbacks (inside loop_read/loop_write on this thread) ------------------------------

void on_connect(mosquitto*, void* arg, int rc, int, const mosquitto_property*) {
    auto* m = static_cast<Mqtt*>(arg);
    if(rc != 0) {
        ORVO_LOG_E(TAG, "MQTT Connect error, code 0x%02X", static_cast<unsigned>(rc));
        connection_close(m, false);
        return;
    }
    ORVO_LOG_I(TAG, "MQTT Connected");
    // The status comes first: subscribe_valid and publish_device both test it through scope_valid
    // and would send nothing under the old one.
    set_status(m, saved_state_is_complete(m->state) ? MqttStatusConnectedLinked : MqttStatusConnectedNotLinked);
    subscribe_valid(m);
    publish_device(m, MqttQosAtLeastOnce, "presence",
                   online_message(m->firmware_version.c_str(), WEB_SERVER_API_VERSION));
}

void on_disconnect(mosquitto*, void* arg, int rc, const mosquitto_property*) {
    auto* m = static_cast<Mqtt*>(arg);
    ORVO_LOG_D(TAG, "Connection ended: %s", mosquitto_strerror(rc));
    m->connection_lost = true;
}

void on_subscribe(mosquitto*, void* arg, int, int count, const int* granted, const mosquitto_property*) {
    auto* m = static_cast<Mqtt*>(arg);
    for(int i = 0; i < count; i++) {
        const int code = granted[i];
        ORVO_LOG_T(TAG, "MQTT SUBACK: 0x%02X", static_cast<unsigned>(code));
        // 0 to 2 is the granted QoS, anything else is a refusal. The back-off is reset here and
        // not at CONNACK, so a broker that lets the device in but refuses its subscriptions is
        // still tried at growing intervals.
        if(code >= 0 && code <= 2) {
            m->reconnect_delay_ms = kReconnectDelayFirstMs;
            continue;
        }
        ORVO_LOG_E(TAG, "Failed to subscribe, reason: 0x%02X", static_cast<unsigned>(code));
        // This refusal while linked is taken to mean that the saved session no longer holds, so it
        // is dropped and the device reconnects at once as unlinked. In that state the same refusal
        // takes the other branch and waits, which keeps the two from looping without pause.
        if(code == MQTT_RC_NOT_AUTHORIZED && m->status.load() == MqttStatusConnectedLinked) {
            ORVO_LOG_W(TAG, "Outdated or invalid credentials, resetting");
            reset_saved_state(m);
            connection_close(m, true);
        } else {
            connection_close(m, false);
        }
        return;
    }
}

void on_publish(mosquitto*, void* arg, int mid, int, const mosquitto_property*) {
    auto* m = static_cast<Mqtt*>(arg);
    auto it = m->in_flight.find(mid);
    if(it == m->in_flight.end()) return;
    m->pending_bytes -= std::min(m->pending_bytes.load(), it->second);
    m->in_flight.erase(it);
}

void on_message(mosquitto*, void* arg, const mosquitto_message* message, const mosquitto_property* props) {
    auto* m = static_cast<Mqtt*>(arg);
    std::optional<std::string> name = incoming_topic_name(message->topic ? message->topic : "");
    if(!name) {
        ORVO_LOG_E(TAG, "Malformed topic path");
        // A path outside the scheme is matched by its full text instead of being dropped.
        name = message->topic ? message->topic : "";
    }
    std::vector<MqttSubscription> matching;
    {
        // The matches are copied and the lock is released before callbacks run: a callback may
        // call mqtt_subscribe, which takes the same mutex and would block on it.
        std::lock_guard<std::mutex> g(m->subscriptions_mutex);
        for(const MqttSubscription& s : m->subscriptions) {
            if(s.topic == *name) matching.push_back(s);
        }
    }
    MqttMessage wrapped{message, props};
    // Callbacks run on the MQTT thread, in registration order. One that blocks stops the whole
    // service, and one that uses call(), as mqtt_unlink does, waits for an answer this thread
    // cannot give until it returns.
    for(const MqttSubscription& s : matching) s.callback(&wrapped, s.callback_context);
    ORVO_LOG_T(TAG, "MQTT MSG QOS%u %s : %d bytes", static_cast<unsigned>(message->qos), message->topic,
               message->payloadlen);
}

void on_fd_ready(mg_fd_watch*, unsigned ready, void* arg) {
    auto* m = static_cast<Mqtt*>(arg);
    if(!m->connection) return;
    int rc = MOSQ_ERR_SUCCESS;
    if(ready & MG_FD_READ) rc = mosquitto_loop_read(m->connection, 1);
    // Writing is skipped after a failed read. The client still exists here even if a callback
    // asked for closing, since the teardown only happens in finish_close below.
    if(rc == MOSQ_ERR_SUCCESS && (ready & MG_FD_WRITE) && m->connection) rc = mosquitto_loop_write(m->connection, 1);
    if(rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m->connection) < 0) m->connection_lost = true;
    finish_close(m);
    watch_update(m);
}

// Write readiness is asked for only while libmosquitto has output left, because an idle socket is
// nearly always writable and would wake the loop again and again. Call it after anything that may
// queue or drain output.
void watch_update(Mqtt* m) {
    if(!m->watch || !m->connection) return;
    mg_fd_watch_want(m->watch, MG_FD_READ | (mosquitto_want_write(m->connection) ? MG_FD_WRITE : 0));
}

void on_misc_timer(void* arg) {
    auto* m = static_cast<Mqtt*>(arg);
    if(!m->connection) return;
    // Sends the keep-alive ping when due and fails once the broker has stopped answering, which is
    // how a silent link is noticed.
    if(mosquitto_loop_misc(m->connection) != MOSQ_ERR_SUCCESS) m->connection_lost = true;
    finish_close(m);
    watch_update(m);
}

// The client certificate and verification by the settings. NULL when it cannot be set up.
SSL_CTX* make_ssl_ctx(Mqtt* m, const std::string& host) {
    TlsConfig tls{};
    tls_config_init(&tls);
    switch(m->settings.config.client_cert_type) {
    case MqttClientCertTypeDefault:
        tls.client_cert_info.type = TlsClientCertTypeDevice;
        break;
    case MqttClientCertTypeCustom:
        tls.client_cert_info.type = TlsClientCertTypeCustom;
        tls.client_cert_info.paths.certificate = "/ext/apps_assets/mqtt/device.crt";
        tls.client_cert_info.paths.private_key = "/ext/apps_assets/mqtt/device.key";
        break;
    default:
        tls.client_cert_info.type = TlsClientCertTypeNone;
        break;
    }
    if(m->settings.config.ignore_server_cert) {
        if(sysctl_get_debug_enabled()) {
            ORVO_LOG_W(TAG, "The broker's certificate is not verified (debug)");
            tls.is_server_cert_ignored = true;
        } else {
            ORVO_LOG_W(TAG, "ignore_server_cert needs the debug flag: the broker's certificate is verified");
        }
    }
    return mongoose_tls_client_context(host.c_str(), &tls);
}

// Travels through the asynchronous name lookup. The address is a copy, because the settings may
// change before the answer comes, and `attempt` tells which try it belongs to.
struct Lookup {
    Mqtt* mqtt;
    uint32_t attempt;
    BrokerAddress address;
};

void attempt_failed(Mqtt* m, MqttStatus status) {
    // Cleared before retry(): connection_open and the reconnect timer both do nothing while a
    // lookup counts as running.
    m->is_resolving = false;
    set_status(m, status);
    m->should_reconnect_now = false;
    retry(m);
}

void on_resolved(const char* error, const char* address, void* arg) {
    // Takes back ownership of the Lookup made in connection_open, so each return below frees it.
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
    Mqtt* m = lookup->mqtt;
    // If attempt 3 is looking up when a new configuration starts attempt 4, the answer to 3 finds
    // 4 in `attempt` and is dropped, while the answer to 4 goes on.
    if(lookup->attempt != m->attempt || !m->is_resolving) return;
    if(!m->is_wifi_up) {
        // Nothing is scheduled here; the next Connected state from Wi-Fi opens a fresh attempt.
        m->is_resolving = false;
        return;
    }
    if(error) {
        ORVO_LOG_E(TAG, "Failed to resolve %s: %s", lookup->address.host.c_str(), error);
        attempt_failed(m, MqttStatusNotConnected);
        return;
    }
    // The `true` asks for a clean start, so the broker keeps no subscriptions for this client and
    // on_connect has to send them again.
    mosquitto* c = mosquitto_new(m->state.client_id[0] ? m->state.client_id : nullptr, true, m);
    if(!c) {
        ORVO_LOG_E(TAG, "Failed to create the MQTT client");
        m->is_resolving = false;
        set_status(m, MqttStatusError); // retried when Wi-Fi comes up again
        return;
    }
    mosquitto_int_option(c, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages (relay answers, stream messages) go out at once, not after the peer's delayed ACK
    mosquitto_int_option(c, MOSQ_OPT_TCP_NODELAY, 1);
    char user[64];
    snprintf(user, sizeof(user), "Quilbex device %s", m->device_serial);
    mosquitto_username_pw_set(c, user, m->state.token[0] ? m->state.token : nullptr);
    mosquitto_property* will_props = nullptr;
    // With a delay of 0 the broker publishes the will as soon as the connection ends.
    mosquitto_property_add_int32(&will_props, MQTT_PROP_WILL_DELAY_INTERVAL, 0);
    const std::string will_topic = make_topic_path(MqttScopeDevice, m->device_serial, Direction::Up, "presence");
    mosquitto_will_set_v5(c, will_topic.c_str(), static_cast<int>(strlen(kWillMessage)), kWillMessage, 1, false,
                          will_props); // takes the properties
    mosquitto_connect_v5_callback_set(c, on_connect);
    mosquitto_disconnect_v5_callback_set(c, on_disconnect);
    mosquitto_subscribe_v5_callback_set(c, on_subscribe);
    mosquitto_publish_v5_callback_set(c, on_publish);
    mosquitto_message_v5_callback_set(c, on_message);
    if(lookup->address.tls) {
        m->ssl_ctx = make_ssl_ctx(m, lookup->address.host);
        if(!m->ssl_ctx) {
            ORVO_LOG_E(TAG, "TLS set-up failed");
            mosquitto_destroy(c);
            attempt_failed(m, MqttStatusError);
            return;
        }
        mosquitto_void_option(c, MOSQ_OPT_SSL_CTX, m->ssl_ctx);
        mosquitto_int_option(c, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    }
    const int rc = mosquitto_connect_bind_v5(c, address, lookup->address.port, kKeepAliveS, nullptr, nullptr);
    if(rc != MOSQ_ERR_SUCCESS || mosquitto_socket(c) < 0) {
        ORVO_LOG_E(TAG, "Failed to connect to %s:%u: %s", address, static_cast<unsigned>(lookup->address.port),
                   mosquitto_strerror(rc));
        mosquitto_destroy(c);
        if(m->ssl_ctx) SSL_CTX_free(m->ssl_ctx);
        m->ssl_ctx = nullptr;
        attempt_failed(m, MqttStatusNotConnected);
        return;
    }
    m->is_resolving = false;
    m->connection = c;
    // Starts with both directions, as CONNECT or the TLS handshake may still have output waiting;
    // watch_update narrows it after the first event.
    m->watch = mg_fd_watch_add(&m->mgr, mosquitto_socket(c), MG_FD_READ | MG_FD_WRITE, on_fd_ready, m);
}

// Every attempt starts here, whether from the timer, retry(), Wi-Fi coming up or a new
// configuration; the guard allows at most one connection or lookup at a time.
void connection_open(Mqtt* m) {
    reconnect_timer_stop(m);
    // Used up here, so that a later loss of this connection goes through the back-off.
    m->should_reconnect_now = false;
    if(m->connection || m->is_resolving) return;
    const char* url = effective_url(m->settings.config);
    const std::optional<BrokerAddress> address = parse_broker_url(url);
    ORVO_LOG_D(TAG, "Connecting to %s ...", url);
    if(!address) {
        ORVO_LOG_E(TAG, "Invalid broker URL");
        set_status(m, MqttStatusError);
        return;
    }
    m->is_resolving = true;
    m->attempt++;
    mg_resolve(&m->mgr, address->host.c_str(), on_resolved, new Lookup{m, m->attempt, *address});
}

// ---- Account link -------------------------------------------------------------------------------

void account_unlink(Mqtt* m) {
    // The close is only marked, so the state is already reset when finish_close() leads to
    // connection_open, which then reconnects without the old token.
    connection_close(m, true);
    reset_saved_state(m);
    publish_event(m, MqttEventTypeUnlinked);
}

void on_link_otp(const MqttMessage* message, void* context) {
    auto* m = static_cast<Mqtt*>(context);
    const auto pin = parse_link_pin(static_cast<const char*>(message->message->payload),
                                    static_cast<size_t>(message->message->payloadlen));
    if(!pin) return;
    MqttEvent event{};
    event.type = MqttEventTypeLinkPinReceived;
    // Points into the local `pin`, so a subscriber that needs the code later must copy it.
    event.data.link_pin_received.pin = pin->code.c_str();
    event.data.link_pin_received.expires_at = pin->expires_at;
    orvo_pubsub_publish(m->pubsub, &event);
}

void on_link_token(const MqttMessage* message, void* context) {
    auto* m = static_cast<Mqtt*>(context);
    // Parsed into a copy that starts from the present state, so an incomplete or refused message
    // leaves the state in use as it was.
    MqttSavedState next = m->state;
    const LinkTokenResult r = parse_link_token(static_cast<const char*>(message->message->payload),
                                               static_cast<size_t>(message->message->payloadlen), &next);
    if(r == LinkTokenResult::Incomplete) return;
    if(r == LinkTokenResult::Refused) {
        ORVO_LOG_W(TAG, "Link token refused: a field is empty, too long or not usable");
        return;
    }
    ORVO_LOG_I(TAG, "Link done!");
    m->state = next;
    save_state(m);
    publish_event(m, MqttEventTypeLinkDone);
    // The new token is only sent when connecting, so linking needs a new connection; the status
    // turns to linked at its CONNACK, after the LinkDone event.
    connection_close(m, true);
}

void on_gone(const MqttMessage*, void* context) {
    auto* m = static_cast<Mqtt*>(context);
    ORVO_LOG_I(TAG, "Received unlink message from cloud");
    account_unlink(m);
}

MqttSubscription* add_subscription(Mqtt* m, MqttScope scope, MqttQos qos, const char* topic,
                                   MqttSubscriptionCallback callback, void* context) {
    std::lock_guard<std::mutex> g(m->subscriptions_mutex);
    m->subscriptions.push_back({topic, scope, qos, callback, context});
    // A list keeps its elements in place when others are added, so this pointer stays good as the
    // caller's handle.
    return &m->subscriptions.back();
}

// ---- API messages (this thread) -----------------------------------------------------------------

bool broker_differs(const MqttConfig& a, const MqttConfig& b) {
    // Compares the addresses in force, so two settings that lead to the same address are one
    // broker. A change of ignore_server_cert alone does not count and keeps the link.
    return strcmp(effective_url(a), effective_url(b)) != 0 || a.client_cert_type != b.client_cert_type;
}

bool handle_set_config(Mqtt* m, const MqttConfig& config) {
    if(!mqtt_config_is_valid(&config)) return false;
    MqttSettings next = m->settings;
    next.config = config;
    // Saved before it is applied: if the file cannot be written, the running configuration stays
    // and the caller gets false.
    if(!file_save(MQTT_SETTINGS_PATH, &kSettingsRoot, &next)) return false;
    const bool changed = broker_differs(m->settings.config, config);
    m->settings = next;
    publish_copies(m);
    if(changed && (m->state.token[0] || m->state.session_id[0])) {
        // The token was issued through the old broker: it is never sent to another one
        ORVO_LOG_W(TAG, "Broker changed: the saved link is cleared");
        // Read before the reset. A half-filled state is cleared too, but only a complete link is
        // reported as ended.
        const bool was_linked = saved_state_is_complete(m->state);
        reset_saved_state(m);
        if(was_linked) publish_event(m, MqttEventTypeUnlinked);
    }
    m->reconnect_delay_ms = kReconnectDelayFirstMs;
    if(m->connection) {
        connection_close(m, true);
    } else if(m->is_wifi_up) {
        m->is_resolving = false; // a lookup under way belongs to the old configuration
        connection_open(m);
    }
    return true;
}

void handle_wifi_state(Mqtt* m, WifiState state) {
    if(state == WifiStateConnected) {
        if(!m->is_wifi_up && !m->connection) {
            mongoose_dns_init(&m->mgr);
            // The flag is set before opening, because on_resolved and retry() give up while it is
            // false.
            m->is_wifi_up = true;
            connection_open(m);
        }
        m->is_wifi_up = true;
    } else {
        // An open connection is left alone. If it fails while Wi-Fi is away, retry() does nothing;
        // if Wi-Fi returns first, the connection goes on.
        m->is_wifi_up = false;
        reconnect_timer_stop(m);
    }
}

void handle(Mqtt* m, MqttApiMessage* msg) {
    bool result = false;
    switch(msg->type) {
    case MqttApiMessageTypeRequestPin:
        // The result only says that the request was accepted for sending; the code comes later
        // through on_link_otp and its event.
        if(m->status.load() == MqttStatusConnectedNotLinked)
            result = publish_device(m, MqttQosExactlyOnce, "link/request", "{}");
        break;
    case MqttApiMessageTypeUnlink:
        ORVO_LOG_I(TAG, "Received unlink message from user");
        // Sent before account_unlink, since the topic needs the session id that the reset erases.
        // Unlinking goes on even if the sending fails.
        if(m->status.load() == MqttStatusConnectedLinked &&
           !publish_internal(m, MqttScopeSession, MqttQosAtMostOnce, "unlink", "{}", {}, false)) {
            ORVO_LOG_W(TAG, "Failed to send unlink message to cloud");
        }
        account_unlink(m);
        result = true;
        break;
    case MqttApiMessageTypeSetConfig:
        result = handle_set_config(m, msg->config);
        break;
    case MqttApiMessageTypePublish:
        result = publish_internal(m, msg->scope, msg->qos, msg->topic, msg->data, msg->properties, true);
        break;
    case MqttApiMessageTypeSubscribe:
        // A subscription registered while linked goes out at once
        if(m->connection && m->status.load() == MqttStatusConnectedLinked) {
            std::lock_guard<std::mutex> g(m->subscriptions_mutex);
            for(const MqttSubscription& s : m->subscriptions) {
                if(s.topic == msg->topic && s.scope == msg->scope) send_subscription(m, s);
            }
        }
        result = true;
        break;
    case MqttApiMessageTypeWifiState:
        handle_wifi_state(m, msg->wifi_state);
        result = true;
        break;
    default:
        orvo_crash("Invalid MQTT API message");
    }
    if(msg->answer) {
        // The result is stored before the flag is set, so the woken caller reads the final value.
        msg->answer->result = result;
        orvo_event_flag_set(msg->answer->lock, 1U);
    }
}

void api_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_WAKEUP) return;
    auto* data = static_cast<struct mg_str*>(ev_data);
    orvo_check(data->len == sizeof(MqttApiMessage*));
    MqttApiMessage* raw = nullptr;
    memcpy(&raw, data->buf, sizeof(raw));
    orvo_check(raw && raw->type < MqttApiMessageTypeCount);
    std::unique_ptr<MqttApiMessage> msg(raw);
    auto* m = static_cast<Mqtt*>(c->fn_data);
    handle(m, msg.get());
    finish_close(m);
    watch_update(m);
}

// Hands a message to the MQTT thread (never waits). False when it could not be handed over.
bool hand_over(Mqtt* m, std::unique_ptr<MqttApiMessage> msg) {
    const unsigned long id = m->api_conn_id.load();
    // Released before the wake-up, because the MQTT thread may handle and delete the message
    // before mg_wakeup returns. If nothing was sent, it is still this function's to delete. An id
    // of 0 means the service has no listener yet.
    MqttApiMessage* raw = msg.release();
    if(id == 0 || !mg_wakeup(&m->mgr, id, &raw, sizeof(raw))) {
        delete raw;
        return false;
    }
    return true;
}

// Hands a message over and waits for its answer at most MQTT_API_TIMEOUT_MS.
bool call(Mqtt* m, std::unique_ptr<MqttApiMessage> msg) {
    orvo_check(m);
    auto answer = std::make_shared<Answer>();
    msg->answer = answer;
    const MqttApiMessageType type = msg->type;
    if(!hand_over(m, std::move(msg))) return false;
    // A timeout does not withdraw the request: it may still be carried out afterwards, so false
    // means not confirmed rather than not done.
    const uint32_t r = orvo_event_flag_wait(answer->lock, 1U, OrvoFlagWaitAny, orvo_ms_to_ticks(MQTT_API_TIMEOUT_MS));
    if(r & OrvoFlagError) {
        ORVO_LOG_E(TAG, "No answer to request %u in time", static_cast<unsigned>(type));
        return false;
    }
    return answer->result.load();
}

std::unique_ptr<MqttApiMessage> message(MqttApiMessageType type) {
    auto msg = std::make_unique<MqttApiMessage>();
    msg->type = type;
    return msg;
}

void on_wifi_state(const void* value, void* context) {
    // On the Wi-Fi thread: only hand the state over
    auto* m = static_cast<Mqtt*>(context);
    auto msg = message(MqttApiMessageTypeWifiState);
    msg->wifi_state = static_cast<const WifiInfo*>(value)->state;
    if(!hand_over(m, std::move(msg))) ORVO_LOG_W(TAG, "Wi-Fi state not handed over");
}

bool publish_checked(Mqtt* m, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* properties, size_t count) {
    orvo_check(m && topic && data && size > 0 && qos <= MqttQosExactlyOnce);
    const MqttStatus status = m->status.load();
    if(status != MqttStatusConnectedLinked) {
        ORVO_LOG_E(TAG, "Unable to publish: scope: %d, status: %d", MqttScopeSession, status);
        return false;
    }
    // The limit is tested before this message is added, so a count just below it lets a message of
    // any size through. Once it is reached, messages are dropped, not delayed.
    if(m->pending_bytes.load() >= MQTT_SEND_BUFFER_LIMIT) {
        ORVO_LOG_W(TAG, "Dropping %u bytes from topic '%s'", static_cast<unsigned>(size), topic);
        return false;
    }
    auto msg = message(MqttApiMessageTypePublish);
    msg->scope = MqttScopeSession;
    msg->qos = qos;
    msg->topic = topic;
    msg->data.assign(static_cast<const char*>(data), size);
    for(size_t i = 0; i < count; i++) {
        PropertyCopy p{properties[i].type};
        if(properties[i].type == MqttPropertyTypeExpiryInterval) {
            p.integer = properties[i].value.integer;
        } else if(properties[i].value.string) {
            // A size of 0 means a zero-terminated text; binary correlation data needs its real
            // size, or it ends at its first zero byte.
            p.text.assign(properties[i].value.string,
                          properties[i].string_size ? properties[i].string_size : strlen(properties[i].value.string));
        }
        msg->properties.push_back(std::move(p));
    }
    // Added before the hand-over, as the MQTT thread may send the message and subtract its bytes
    // before hand_over returns.
    m->pending_bytes += size;
    if(!hand_over(m, std::move(msg))) {
        m->pending_bytes -= std::min(m->pending_bytes.load(), size);
        return false;
    }
    return true;
}

} // namespace

// ---- Public API ---------------------------------------------------------------------------------

extern "C" {

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    orvo_check(mqtt);
    return mqtt->status.load();
}

OrvoPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    orvo_check(mqtt);
    return mqtt->pubsub;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return publish_checked(mqtt, qos, topic, data, size, nullptr, 0);
}

bool mqtt_publish_nowait(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return publish_checked(mqtt, qos, topic, data, size, nullptr, 0);
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* properties, size_t count) {
    orvo_check(count == 0 || properties);
    return publish_checked(mqtt, qos, topic, data, size, properties, count);
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    orvo_check(mqtt && topic && callback && qos <= MqttQosExactlyOnce);
    // Registered before the message is sent, because handle() looks the topic up in the list.
    MqttSubscription* s = add_subscription(mqtt, MqttScopeSession, qos, topic, callback, context);
    auto msg = message(MqttApiMessageTypeSubscribe);
    msg->scope = MqttScopeSession;
    msg->topic = topic;
    // Not handed over: it goes out with the next connection's subscriptions
    if(!hand_over(mqtt, std::move(msg))) ORVO_LOG_D(TAG, "Subscription to '%s' waits for the connection", topic);
    return s;
}

void mqtt_get_config(Mqtt* mqtt, MqttConfig* config) {
    orvo_check(mqtt && config);
    std::lock_guard<std::mutex> g(mqtt->copy_mutex);
    *config = mqtt->config_copy;
}

bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config) {
    orvo_check(mqtt && config);
    if(!mqtt_config_is_valid(config)) return false;
    auto msg = message(MqttApiMessageTypeSetConfig);
    msg->config = *config;
    return call(mqtt, std::move(msg));
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    orvo_check(mqtt);
    if(mqtt->status.load() != MqttStatusConnectedNotLinked) return false;
    return call(mqtt, message(MqttApiMessageTypeRequestPin));
}

bool mqtt_unlink(Mqtt* mqtt) {
    return call(mqtt, message(MqttApiMessageTypeUnlink));
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    orvo_check(mqtt && info);
    std::lock_guard<std::mutex> g(mqtt->copy_mutex);
    if(info->session_id) orvo_string_set_str(info->session_id, mqtt->state_copy.session_id);
    if(info->user_id) orvo_string_set_str(info->user_id, mqtt->state_copy.user_id);
    if(info->email) orvo_string_set_str(info->email, mqtt->state_copy.email);
    info->is_valid = saved_state_is_complete(mqtt->state_copy);
}

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    orvo_check(message);
    if(size) *size = static_cast<size_t>(message->message->payloadlen);
    // Belongs to the library and lasts only for the callback. Use it with the size, as a payload
    // may hold any bytes.
    return message->message->payload;
}

const char* mqtt_message_get_topic(const MqttMessage* message) {
    orvo_check(message);
    return message->message->topic;
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, OrvoString* out) {
    orvo_check(message && out);
    if(type == MqttPropertyTypeResponseTopic) {
        char* value = nullptr;
        if(!mosquitto_property_read_string(message->properties, MQTT_PROP_RESPONSE_TOPIC, &value, false) || !value) {
            return false;
        }
        std::string text = value;
        free(value);
        if(text.empty()) return false;
        const std::optional<std::string> stripped = strip_response_topic(text);
        if(!stripped) ORVO_LOG_E(TAG, "Malformed response topic");
        // A path outside the scheme is returned as it came, still with true.
        orvo_string_set_str(out, stripped ? stripped->c_str() : text.c_str());
        return true;
    }
    if(type == MqttPropertyTypeCorrelationData) {
        void* value = nullptr;
        uint16_t length = 0;
        if(!mosquitto_property_read_binary(message->properties, MQTT_PROP_CORRELATION_DATA, &value, &length, false) ||
           !value) {
            return false;
        }
        orvo_string_set_strn(out, static_cast<const char*>(value), length);
        free(value);
        // Empty data counts as absent, though `out` has already been overwritten by then.
        return length > 0;
    }
    orvo_crash("Not a string property");
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out) {
    orvo_check(message && out);
    if(type != MqttPropertyTypeExpiryInterval) orvo_crash("Not an integer property");
    return mosquitto_property_read_int32(message->properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, out, false) != nullptr;
}

int32_t mqtt_srv(void* context) {
    (void)context;
    auto* m = new Mqtt();
    m->pubsub = orvo_pubsub_alloc();
    const uint8_t* uid = orvo_hal_version_uid();
    const size_t uid_size = std::min<size_t>(orvo_hal_version_uid_size(), 12);
    // Two hex digits per byte: byte i goes to position 2 * i, and the limit of 12 bytes fills 24
    // characters, leaving one for the terminating zero in device_serial.
    for(size_t i = 0; i < uid_size; i++) snprintf(m->device_serial + 2 * i, 3, "%02x", uid[i]);
    m->firmware_version = version_get_version(nullptr);
    file_load(MQTT_SETTINGS_PATH, &kSettingsRoot, &m->settings);
    file_load(MQTT_STATE_PATH, &kStateRoot, &m->state);
    if(!saved_state_is_complete(m->state)) {
        ORVO_LOG_W(TAG, "Saved state invalid, resetting");
        reset_saved_state(m);
    }
    publish_copies(m);
    mosquitto_lib_init();
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_mgr_init(&m->mgr);
    mg_connection* api = mg_wakeup_listener(&m->mgr, api_handler, m);
    orvo_check(api);
    // Set before the record is published, so no caller that opens the record finds the id still 0.
    m->api_conn_id = api->id;
    m->misc_timer = mg_timer_add(&m->mgr, kMiscPeriodMs, MG_TIMER_REPEAT, on_misc_timer, m);
    add_subscription(m, MqttScopeDevice, MqttQosExactlyOnce, "link/otp", on_link_otp, m);
    add_subscription(m, MqttScopeDevice, MqttQosExactlyOnce, "link/token", on_link_token, m);
    add_subscription(m, MqttScopeSession, MqttQosAtLeastOnce, "gone", on_gone, m);
    orvo_record_create(RECORD_MQTT, m);
    auto* wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    orvo_state_subscribe(wifi_get_state(wifi), on_wifi_state, m);
    WifiInfo info{};
    // Wi-Fi may have come up before the subscription. If the state arrives both ways, the second
    // finds is_wifi_up set and starts nothing.
    if(wifi_get_info(wifi, &info) == WifiStatusOk && info.state == WifiStateConnected) handle_wifi_state(m, info.state);
    for(;;) mg_mgr_poll(&m->mgr, 1000);
    return 0;
}

} // extern "C"
