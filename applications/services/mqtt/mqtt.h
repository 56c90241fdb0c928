// The MQTT service (record "mqtt", thread "MqttSrv"): one MQTT 5 connection over TLS to the cloud
// broker while Wi-Fi is up, on a fixed topic scheme:
//   devices/<serial>/{up,down}/v1/<topic>       the device's own topics (usable once connected)
//   sessions/<session id>/{up,down}/v1/<topic>  the linked account session's topics (while linked)
// It also holds the cloud account link (PIN, token, unlink) and the broker configuration.
//
// Calls from other threads never wait without a bound: publishing and subscribing hand their work
// to the MQTT thread and return at once; the status, the configuration and the session details are
// read from copies; the calls that need the MQTT thread's answer (link PIN, unlink, configuration)
// wait at most MQTT_API_TIMEOUT_MS and then report failure. None of them may be called on the MQTT
// thread itself (from a subscription callback or an event subscriber).
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "mqtt"

/** Files of the MQTT application's data folder and the client certificate of its assets. */
#define MQTT_SETTINGS_PATH "/data/settings.json"
#define MQTT_STATE_PATH "/data/state.json"
#define MQTT_CUSTOM_CERT_PATH "/assets/device.crt"
#define MQTT_CUSTOM_KEY_PATH "/assets/device.key"

/** The broker that "default" names: the maker's cloud broker, MQTT over TLS on port 8883. */
#ifndef MQTT_DEFAULT_BROKER_URL
#define MQTT_DEFAULT_BROKER_URL "mqtts://mqtt.quilbex.cloud:8883"
#endif

/** Limits of the texts (characters, without the terminator). */
#define MQTT_SERVER_URL_MAX 64
#define MQTT_FIELD_MAX 64
#define MQTT_TOKEN_MAX 512
/** Publishing is refused while this many bytes or more wait to be sent. */
#define MQTT_SEND_BUFFER_LIMIT 51200u
/** Longest wait of a call for the MQTT thread's answer. */
#define MQTT_API_TIMEOUT_MS 5000u

typedef enum : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
} MqttStatus;

typedef enum : uint8_t {
    MqttScopeDevice = 0,
    MqttScopeSession = 1,
} MqttScope;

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

/** Published on the event channel; subscribers run on the MQTT thread and must not block. */
typedef struct {
    MqttEventType type;
    union {
        struct {
            MqttStatus status;
        } status_changed;
        struct {
            const char* pin; /**< valid during the callback only */
            int64_t expires_at; /**< Unix seconds, as the cloud sent it */
        } link_pin_received;
    } data;
} MqttEvent;

typedef enum : uint8_t {
    MqttClientCertTypeDefault = 0, /**< the device's own certificate and co-processor-held key */
    MqttClientCertTypeCustom = 1, /**< MQTT_CUSTOM_CERT_PATH and MQTT_CUSTOM_KEY_PATH */
    MqttClientCertTypeNone = 2,
    MqttClientCertTypeCount = 3,
} MqttClientCertType;

typedef struct {
    char server_url[MQTT_SERVER_URL_MAX + 1]; /**< "default", "mqtt://..." or "mqtts://..." */
    MqttClientCertType client_cert_type;
    /** Honoured only while the debug flag is set (with a warning); otherwise the broker is verified. */
    bool ignore_server_cert;
} MqttConfig;

typedef struct {
    MqttConfig config;
} MqttSettings;

/** The link credentials; linked when all five are non-empty. */
typedef struct {
    char client_id[MQTT_FIELD_MAX + 1];
    char session_id[MQTT_FIELD_MAX + 1];
    char user_id[MQTT_FIELD_MAX + 1];
    char email[MQTT_FIELD_MAX + 1];
    char token[MQTT_TOKEN_MAX + 1];
} MqttSavedState;

typedef enum : uint8_t {
    MqttPropertyTypeExpiryInterval = 0, /**< 0x02, integer */
    MqttPropertyTypeResponseTopic = 1, /**< 0x08, string */
    MqttPropertyTypeCorrelationData = 2, /**< 0x09, string */
} MqttPropertyType;

typedef struct {
    MqttPropertyType type;
    union {
        int32_t integer;
        const char* string;
    } value;
    size_t string_size; /**< length of a string value (correlation data may hold any byte) */
} MqttProperty;

typedef struct {
    OrvoString* session_id;
    OrvoString* email;
    OrvoString* user_id;
    bool is_valid;
} MqttSessionInfo;

typedef struct OrvoPubSub OrvoPubSub;
typedef struct Mqtt Mqtt;
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

/** The current status (a copy: never waits). */
MqttStatus mqtt_get_status(Mqtt* mqtt);
/** The event channel (MqttEvent). */
OrvoPubSub* mqtt_get_pubsub(Mqtt* mqtt);

/** Publishes on the session topic sessions/<session id>/up/v1/<topic>. True when handed to the
 * MQTT thread; false when not linked or when MQTT_SEND_BUFFER_LIMIT bytes or more wait to be sent
 * (the message is dropped). Never waits. NULL topic or data, size 0 or QoS above 2 stop the system. */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);
/** As mqtt_publish, with MQTT 5 properties. */
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* properties, size_t count);
/** The same as mqtt_publish (kept for callers that state that they must not wait). */
bool mqtt_publish_nowait(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);

/** Registers a session-scope subscription to sessions/<session id>/down/v1/<topic>; the callback
 * runs on the MQTT thread. The SUBSCRIBE goes out at once when linked and after every connection.
 * NULL topic or callback or QoS above 2 stop the system. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context);

/** The current configuration (a copy: never waits). */
void mqtt_get_config(Mqtt* mqtt, MqttConfig* config);
/** A valid configuration is stored and saved, the saved link (token and session) is cleared when the
 * broker changes, and the connection is opened again with it. False when invalid (nothing changes)
 * or when the MQTT thread did not answer in time. */
bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config);

/** Only while ConnectedNotLinked: asks the cloud for a link PIN (it arrives as an event). */
bool mqtt_request_link_pin(Mqtt* mqtt);
/** Tells the cloud (when linked), then forgets the link. False only when the MQTT thread did not
 * answer in time. */
bool mqtt_unlink(Mqtt* mqtt);
/** Copies the saved session id, e-mail and user id (a copy: never waits). */
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);

/** The payload (owned by the message) and its size (`size` may be NULL). */
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);
/** The topic the message came on (whole). */
const char* mqtt_message_get_topic(const MqttMessage* message);
/** A string property that is present and not empty. A response topic loses its leading
 * sessions/<id>/up/v1/ so it can be given to mqtt_publish. An integer type stops the system. */
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, OrvoString* out);
/** An integer property that is present. A string type stops the system. */
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, uint32_t* out);

/** The configuration as {"server_url":...,"client_cert_type":...,"ignore_server_cert":...}. */
bool mqtt_config_serialize(const MqttConfig* config, OrvoString* out);
/** All three keys with the right types and a known certificate type, a URL that fits; else false. */
bool mqtt_config_deserialize(MqttConfig* config, const char* json, size_t length);
bool mqtt_config_is_valid(const MqttConfig* config);

/** Service entry (thread "MqttSrv"). Never returns. */
int32_t mqtt_srv(void* context);

#ifdef __cplusplus
}
#endif
