// MQTT state streaming. Three threads meet here, and none of them waits for another:
//   - the MQTT thread (a "stream-request" or the loss of the link) only stores the latest start or
//     stop in a one-item slot and wakes the streaming thread (a newer request replaces one that was
//     not taken yet, so nothing queues up behind a busy thread);
//   - the streaming thread adds, changes and removes the transport and runs the expiry timer;
//   - the state publisher's thread calls the transport, which hands the message to the MQTT service
//     without waiting (a message the service refuses is lost, as the stream does not pause).
#include "mqtt_streaming.h"
#include "mqtt_streaming_internal.h"

#include <mqtt.h>
#include <state_publisher.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <mutex>
#include <optional>
#include <string>

#define TAG "MqttStreaming"

using namespace mqtt_streaming;

namespace {

constexpr uint32_t kFrameIntervalMs = 500;
constexpr uint32_t kDefaultExpiryS = 60;
constexpr uint32_t kEventRequest = 1;

typedef enum : uint8_t {
    MqttStreamingApiMessageTypeStart = 0,
    MqttStreamingApiMessageTypeStop = 1,
} MqttStreamingApiMessageType;

struct MqttStreamingApiMessage {
    MqttStreamingApiMessageType type;
    uint32_t expiry_interval = kDefaultExpiryS;
    std::string response_topic;
    std::string payload;
};

struct MqttStreamingSrv {
    OrvoEventLoop* loop = nullptr;
    OrvoEventLoopTimer* timeout = nullptr;
    Mqtt* mqtt = nullptr;
    StatePublisher* state_publisher = nullptr;
    StatePublisherTransportHandle transport = STATE_PUBLISHER_TRANSPORT_NONE;
    // The latest request not yet taken by the streaming thread
    std::mutex pending_lock;
    std::optional<MqttStreamingApiMessage> pending;
    // Read by the publisher's thread, replaced by the streaming thread
    std::mutex topic_lock;
    std::string response_topic;
};

void post(MqttStreamingSrv* s, MqttStreamingApiMessage message) {
    {
        std::lock_guard<std::mutex> g(s->pending_lock);
        if(s->pending) ORVO_LOG_D(TAG, "A request not yet handled is replaced by a newer one");
        s->pending = std::move(message);
    }
    orvo_event_loop_set_custom_event(s->loop, kEventRequest);
}

// MQTT thread
void on_stream_request(const MqttMessage* message, void* context) {
    auto* s = static_cast<MqttStreamingSrv*>(context);
    MqttStreamingApiMessage m{};
    uint32_t expiry = 0;
    m.expiry_interval =
        mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry) ? expiry : kDefaultExpiryS;
    OrvoString* topic = orvo_string_alloc();
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        m.response_topic = orvo_string_get_cstr(topic);
    }
    orvo_string_free(topic);
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    m.payload.assign(static_cast<const char*>(data), size);
    m.type = size == 0 ? MqttStreamingApiMessageTypeStop : MqttStreamingApiMessageTypeStart;
    post(s, std::move(m));
}

// MQTT thread
void on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type != MqttEventTypeStatusChanged || event->data.status_changed.status != MqttStatusNotConnected) return;
    ORVO_LOG_E(TAG, "Connection lost");
    MqttStreamingApiMessage m{};
    m.type = MqttStreamingApiMessageTypeStop;
    post(static_cast<MqttStreamingSrv*>(context), std::move(m));
}

// State publisher's thread (the transports mutex is held): never waits
void on_state(const SharedByteArray* message, void* context) {
    auto* s = static_cast<MqttStreamingSrv*>(context);
    std::string topic;
    {
        std::lock_guard<std::mutex> g(s->topic_lock);
        topic = s->response_topic;
    }
    if(topic.empty()) {
        ORVO_LOG_E(TAG, "Response topic is empty");
        return;
    }
    SharedByteArray ref;
    SharedByteArray_init_set(&ref, *message);
    if(SharedByteArray_size(ref) > 0) {
        (void)mqtt_publish(s->mqtt, MqttQosAtMostOnce, topic.c_str(), SharedByteArray_data(ref),
                           SharedByteArray_size(ref));
    }
    SharedByteArray_clear(&ref);
}

void set_topic(MqttStreamingSrv* s, const std::string& topic) {
    std::lock_guard<std::mutex> g(s->topic_lock);
    s->response_topic = topic;
}

void stop(MqttStreamingSrv* s) {
    if(s->transport != STATE_PUBLISHER_TRANSPORT_NONE) {
        state_publisher_del_transport(s->state_publisher, s->transport);
        s->transport = STATE_PUBLISHER_TRANSPORT_NONE;
    }
    set_topic(s, "");
    orvo_event_loop_timer_stop(s->timeout);
}

void start(MqttStreamingSrv* s, const MqttStreamingApiMessage& m) {
    const StreamLimit parsed = parse_rate_limit(m.payload.data(), m.payload.size());
    const RateLimiterLimit limit{parsed.period_ms, parsed.max_packet_count};
    if(s->transport == STATE_PUBLISHER_TRANSPORT_NONE) {
        if(m.response_topic.empty()) {
            ORVO_LOG_E(TAG, "Empty response topic for a Start message");
            return;
        }
        ORVO_LOG_I(TAG, "Start");
        set_topic(s, m.response_topic);
        s->transport = state_publisher_add_transport(s->state_publisher, StatePublisherTransportClassMQTT,
                                                     kFrameIntervalMs, limit, on_state, s);
        if(s->transport == STATE_PUBLISHER_TRANSPORT_NONE) {
            set_topic(s, "");
            return;
        }
    } else {
        state_publisher_set_rate_limit(s->state_publisher, s->transport, limit);
        if(!m.response_topic.empty()) set_topic(s, m.response_topic);
    }
    orvo_event_loop_timer_start(s->timeout, expiry_ms(m.expiry_interval));
}

void on_request(uint32_t events, void* context) {
    auto* s = static_cast<MqttStreamingSrv*>(context);
    if(!(events & kEventRequest)) return;
    std::optional<MqttStreamingApiMessage> m;
    {
        std::lock_guard<std::mutex> g(s->pending_lock);
        m.swap(s->pending);
    }
    if(!m) return;
    switch(m->type) {
    case MqttStreamingApiMessageTypeStop:
        ORVO_LOG_I(TAG, "Stop");
        stop(s);
        break;
    case MqttStreamingApiMessageTypeStart:
        start(s, *m);
        break;
    default:
        ORVO_LOG_E(TAG, "Invalid MqttStreamingApiMessageType value: %d", m->type);
        break;
    }
}

void on_timeout(void* context) {
    ORVO_LOG_I(TAG, "Stop (timeout)");
    stop(static_cast<MqttStreamingSrv*>(context));
}

} // namespace

extern "C" int32_t mqtt_streaming_srv(void* context) {
    (void)context;
    auto* s = new MqttStreamingSrv();
    s->loop = orvo_event_loop_alloc();
    s->timeout = orvo_event_loop_timer_alloc(s->loop, on_timeout, OrvoEventLoopTimerTypeOnce, s);
    orvo_event_loop_set_custom_event_callback(s->loop, on_request, s);
    s->mqtt = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
    s->state_publisher = static_cast<StatePublisher*>(orvo_record_open(RECORD_STATE_PUBLISHER));
    mqtt_subscribe(s->mqtt, MqttQosAtLeastOnce, "stream-request", on_stream_request, s);
    orvo_pubsub_subscribe(mqtt_get_pubsub(s->mqtt), on_mqtt_event, s);
    orvo_event_loop_run(s->loop);
    return 0;
}
