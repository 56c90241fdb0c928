// The cloud link (MQTT) as other services see it. Record "mqtt". Until the MQTT service is built
// this is a placeholder: it is never linked (status NotConnected), publishing keeps what it was
// given and answers false, and subscriptions only run when a test delivers a message.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "mqtt"

typedef enum : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
} MqttStatus;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef enum : uint8_t {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
} MqttEventType;

/** Published on the event channel; callbacks run in the MQTT thread. */
typedef struct {
    MqttEventType type;
    union {
        struct {
            MqttStatus status;
        } status_changed;
        struct {
            const char* pin; /**< valid during the callback only */
            int64_t expires_at;
        } link_pin_received;
    } data;
} MqttEvent;

typedef struct OrvoPubSub OrvoPubSub;
typedef struct Mqtt Mqtt;
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

MqttStatus mqtt_get_status(Mqtt* mqtt);
/** The event channel (MqttEvent). */
OrvoPubSub* mqtt_get_pubsub(Mqtt* mqtt);
/** Publishes on the session topic; true when handed to the connection. */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);
/** As mqtt_publish, but never waits for the MQTT thread: the data is copied and handed over with
 * a bounded wait; false when it could not be handed over (the message is dropped). For callers
 * that must not block on the MQTT thread (the focus timer). */
bool mqtt_publish_nowait(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);
/** Registers a session-scope subscription; the callback runs on the MQTT thread. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context);
/** The payload (owned by the message) and its size. */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);

/** Placeholder entry (thread "MqttSrv"): publishes the record and runs subscription callbacks for
 * delivered messages. */
int32_t mqtt_srv(void* context);

#ifdef __cplusplus
}
#endif
