// Test double of the MQTT service: the record "mqtt", linked only when a test says so. Publishes are
// kept (not sent); messages that a test delivers run the matching subscriptions on the double's
// own thread, as the service runs them on the MQTT thread.
#include "mqtt_fake.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <atomic>
#include <deque>
#include <list>
#include <mutex>

namespace {
constexpr const char* kTag = "MqttFake";
constexpr uint32_t kDeliveryQueueSize = 8;
constexpr uint32_t kHandOverTimeoutMs = 100;
} // namespace

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool is_status = false; // a status change that a test asked for, not a message
    MqttStatus status = MqttStatusNotConnected;
};

struct MqttSubscription {
    std::string topic;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* context;
};

struct Mqtt {
    OrvoEventLoop* loop = nullptr;
    OrvoMessageQueue* deliveries = nullptr; // MqttMessage* items
    OrvoPubSub* pubsub = nullptr;
    std::atomic<MqttStatus> status{MqttStatusNotConnected};
    std::mutex mutex;
    std::list<MqttSubscription> subscriptions;
    std::vector<MqttFakePublished> published;
};

namespace {

bool keep(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    orvo_check(mqtt && topic && data && size > 0 && qos <= MqttQosExactlyOnce);
    std::lock_guard<std::mutex> lock(mqtt->mutex);
    mqtt->published.push_back({qos, topic, std::string(static_cast<const char*>(data), size)});
    if(mqtt->status.load() == MqttStatusConnectedLinked) return true;
    ORVO_LOG_D(kTag, "Not linked: %u bytes for topic '%s' kept", static_cast<unsigned>(size), topic);
    return false;
}

void on_delivery(OrvoEventLoopObject* object, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttMessage* message = nullptr;
    while(orvo_message_queue_get(mqtt->deliveries, &message, 0) == OrvoStatusOk) {
        if(message->is_status) {
            if(mqtt->status.exchange(message->status) != message->status) {
                MqttEvent event{};
                event.type = MqttEventTypeStatusChanged;
                event.data.status_changed.status = message->status;
                orvo_pubsub_publish(mqtt->pubsub, &event);
            }
            delete message;
            continue;
        }
        std::vector<MqttSubscription> matching;
        {
            std::lock_guard<std::mutex> lock(mqtt->mutex);
            for(const MqttSubscription& s : mqtt->subscriptions) {
                if(s.topic == message->topic) matching.push_back(s);
            }
        }
        for(const MqttSubscription& s : matching) s.callback(message, s.context);
        delete message;
    }
    (void)object;
}

} // namespace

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
    return keep(mqtt, qos, topic, data, size);
}

bool mqtt_publish_nowait(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return keep(mqtt, qos, topic, data, size);
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    orvo_check(mqtt && topic && callback && qos <= MqttQosExactlyOnce);
    std::lock_guard<std::mutex> lock(mqtt->mutex);
    mqtt->subscriptions.push_back({topic, qos, callback, context});
    return &mqtt->subscriptions.back();
}

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    orvo_check(message);
    if(size) *size = message->payload.size();
    return message->payload.data();
}

int32_t mqtt_srv(void* context) {
    (void)context;
    auto* mqtt = new Mqtt();
    mqtt->loop = orvo_event_loop_alloc();
    mqtt->deliveries = orvo_message_queue_alloc(kDeliveryQueueSize, sizeof(MqttMessage*));
    mqtt->pubsub = orvo_pubsub_alloc();
    orvo_event_loop_subscribe_message_queue(mqtt->loop, mqtt->deliveries, OrvoEventLoopEventIn, on_delivery, mqtt);
    orvo_record_create(RECORD_MQTT, mqtt);
    orvo_event_loop_run(mqtt->loop);
    orvo_record_destroy(RECORD_MQTT);
    orvo_event_loop_unsubscribe(mqtt->loop, mqtt->deliveries);
    orvo_message_queue_free(mqtt->deliveries);
    orvo_pubsub_free(mqtt->pubsub);
    orvo_event_loop_free(mqtt->loop);
    delete mqtt;
    return 0;
}

} // extern "C"

std::vector<MqttFakePublished> mqtt_fake_take_published(Mqtt* mqtt) {
    orvo_check(mqtt);
    std::lock_guard<std::mutex> lock(mqtt->mutex);
    std::vector<MqttFakePublished> out;
    out.swap(mqtt->published);
    return out;
}

namespace {
void hand_over(Mqtt* mqtt, MqttMessage* message) {
    if(orvo_message_queue_put(mqtt->deliveries, &message, kHandOverTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Delivery queue full, message for '%s' dropped", message->topic.c_str());
        delete message;
    }
}
} // namespace

void mqtt_fake_set_status(Mqtt* mqtt, MqttStatus status) {
    orvo_check(mqtt);
    hand_over(mqtt, new MqttMessage{"", "", true, status});
}

void mqtt_fake_deliver(Mqtt* mqtt, const std::string& topic, const std::string& payload) {
    orvo_check(mqtt);
    hand_over(mqtt, new MqttMessage{topic, payload});
}
