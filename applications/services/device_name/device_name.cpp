// The device-name service: one thread with an event loop, a one-entry request queue and the
// observable name. Only the service thread writes the name; readers copy it under the value's lock.
#include "device_name.h"

#include <toolbox/utf8_cut.h>
#include <device_info.h>
#include <mqtt.h>
#include <setting_provider.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <toolbox/api_lock.h>

#include <cjson/cJSON.h>

#include <cstring>

namespace {

constexpr const char* kTag = "DeviceName";
// The MQTT callback runs in the MQTT thread: it posts with this bound and drops on a full queue
// (the request already queued publishes the current name anyway, or the next link-up does).
constexpr uint32_t kMqttPostTimeoutMs = 100;
constexpr const char* kMqttTopic = "state";

// The values index kHandlers, so the order here and the order of that table must match.
// DeviceNameMessageTypeCount sizes the table and bounds the check in on_message; it is not a
// request.
typedef enum : uint8_t {
    DeviceNameMessageTypeSetName = 0,
    DeviceNameMessageTypeMqttPublish = 1,
    DeviceNameMessageTypeCount = 2,
} DeviceNameMessageType;

// One queued request. api_lock is set when a caller is blocked on the answer and null otherwise.
// The name and error pointers belong to the thread waiting in device_name_set, so they may be used
// only until that lock is released.
struct DeviceNameMessage {
    OrvoApiLock api_lock;
    DeviceNameMessageType type;
    union {
        struct {
            const char* name;
            DeviceNameError* error;
        } set_name;
    } data;
};

// Lets the settings code apply the same rule as device_name_set, so a name edited in the file has
// to pass the same test as one set at run time.
bool is_valid_setting(const SettingProviderSetting*, const char* value) {
    return device_name_validate(value) == DeviceNameErrorNone;
}

// The size is that of the whole array, terminator included: 21 bytes for 20 characters.
const SettingProviderStringInterface kNameInterface = {is_valid_setting, DEVICE_NAME_DEFAULT,
                                                       sizeof(DeviceNameSettings::name)};
const SettingProviderSetting kFields[] = {
    {"name", &kNameInterface, nullptr, offsetof(DeviceNameSettings, name), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kStruct = {nullptr, kFields, 1};
const SettingProviderSetting kRoot = {nullptr, &kStruct, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// State shared by the service thread and the callbacks. Requests from device_name_set and
// on_mqtt_event enter through the queue, the event loop hands them to on_message, and the handlers
// then update state and use mqtt. Code running in other threads reads state or posts to the queue
// and leaves the rest alone.
struct DeviceName {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* queue;
    OrvoState* state;
    Mqtt* mqtt;
};

namespace {

// Takes the name from the observable state, not from a parameter, so after a change it must be
// called once orvo_state_set has run; earlier it would send the old name.
void publish_to_cloud(DeviceName* instance) {
    DeviceNameInfo info{};
    orvo_state_get(instance->state, &info);
    OrvoString* json = orvo_string_alloc();
    device_name_to_json(info.name, json);
    // Refused while not linked: the next link-up publishes again
    (void)mqtt_publish(instance->mqtt, MqttQosAtLeastOnce, kMqttTopic, orvo_string_get_cstr(json),
                       orvo_string_size(json));
    orvo_string_free(json);
}

// Validates, saves, shows and publishes, in that order. A failure at any of the first two steps
// leaves the state and the cloud copy as they were, and the caller receives the reason through the
// error pointer.
void handle_set_name(DeviceName* instance, DeviceNameMessage* message) {
    const char* name = message->data.set_name.name;
    DeviceNameError error = device_name_validate(name);
    if(error == DeviceNameErrorNone) {
        DeviceNameSettings settings{};
        // Validation has already limited the name to 20 ASCII characters, so it fits the 21-byte
        // field with its terminator and nothing is cut.
        utf8_copy_cut(settings.name, sizeof(settings.name), name);
        SettingProvider* provider =
            setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
        const bool saved = setting_provider_save(provider, &kRoot, &settings);
        setting_provider_free(provider);
        if(!saved) {
            ORVO_LOG_E(kTag, "Failed to save the new name");
            error = DeviceNameErrorSaveFailed;
        } else {
            ORVO_LOG_I(kTag, "New name: %s", settings.name);
            // Runs after a successful save, so subscribers do not see a name that would be lost at
            // the next start. Passing the settings struct works because DeviceNameSettings and
            // DeviceNameInfo are the same type.
            orvo_state_set(instance->state, &settings);
            publish_to_cloud(instance);
        }
    }
    *message->data.set_name.error = error;
}

void handle_mqtt_publish(DeviceName* instance, DeviceNameMessage* message) {
    (void)message;
    publish_to_cloud(instance);
}

typedef void (*MessageHandler)(DeviceName* instance, DeviceNameMessage* message);
// Indexed by DeviceNameMessageType: 0 sets the name, 1 publishes it. A new type needs its handler
// at the matching position.
const MessageHandler kHandlers[DeviceNameMessageTypeCount] = {handle_set_name, handle_mqtt_publish};

void on_message(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* instance = static_cast<DeviceName*>(context);
    DeviceNameMessage message;
    // Drains the queue without waiting, so the event loop gets control back as soon as it is
    // empty.
    while(orvo_message_queue_get(instance->queue, &message, 0) == OrvoStatusOk) {
        // Must stay ahead of the table lookup, which would otherwise read past the end of
        // kHandlers.
        if(message.type >= DeviceNameMessageTypeCount) orvo_crash("DeviceName: unknown message");
        kHandlers[message.type](instance, &message);
        // Comes last because the waiting caller may return once unlocked, and the name and error
        // that the message points to disappear with its stack frame. Cloud requests carry no lock
        // and skip this.
        if(message.api_lock) api_lock_unlock(message.api_lock);
    }
}

void on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    auto* instance = static_cast<DeviceName*>(context);
    if(event->type != MqttEventTypeStatusChanged || event->data.status_changed.status != MqttStatusConnectedLinked)
        return;
    // Zero initialisation leaves api_lock null, which tells on_message that nobody waits for this
    // request.
    DeviceNameMessage m{};
    m.type = DeviceNameMessageTypeMqttPublish;
    if(orvo_message_queue_put(instance->queue, &m, orvo_ms_to_ticks(kMqttPostTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Cloud publish request dropped");
    }
}

void device_name_adapter_for_device_info(PropertyValueCallback out, char separator, void* segment_context,
                                         void* out_context) {
    (void)separator;
    DeviceNameInfo info{};
    orvo_state_get(static_cast<DeviceName*>(segment_context)->state, &info);
    // The segment has a single fact, so it is also the final one. The key is one word, which is
    // why separator has no use here.
    out("name", info.name, true, out_context);
}

// Builds the service in dependency order: the state holds a valid name before the MQTT
// subscription, the device-information segment and the record make it reachable from other
// threads. Requests posted before the loop starts wait in the queue.
DeviceName* device_name_alloc() {
    auto* instance = new DeviceName();
    instance->event_loop = orvo_event_loop_alloc();
    instance->queue = orvo_message_queue_alloc(1, sizeof(DeviceNameMessage));
    instance->state = orvo_state_alloc(sizeof(DeviceNameInfo));

    DeviceNameSettings settings{};
    SettingProvider* provider =
        setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
    // The result is not needed: if the buffer is still empty or holds an unacceptable name
    // afterwards, the validation below replaces it with the default.
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    // Guarantees a terminator inside the array, since device_name_validate scans until it finds
    // one.
    settings.name[DEVICE_NAME_MAX_LENGTH] = '\0';
    if(device_name_validate(settings.name) != DeviceNameErrorNone) strcpy(settings.name, DEVICE_NAME_DEFAULT);
    orvo_state_set(instance->state, &settings);
    ORVO_LOG_I(kTag, "Device name: %s", settings.name);

    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->queue, OrvoEventLoopEventIn, on_message,
                                            instance);
    instance->mqtt = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
    orvo_pubsub_subscribe(mqtt_get_pubsub(instance->mqtt), on_mqtt_event, instance);
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    device_info_register_segment(info, device_name_adapter_for_device_info, instance);
    orvo_record_close(RECORD_DEVICE_INFO);
    orvo_record_create(RECORD_DEVICE_NAME, instance);
    return instance;
}

} // namespace

extern "C" {

bool device_name_validate_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Zero needs its own test because strchr also matches the terminator of its string. Bytes from
    // 0x80 up are refused, which rules out every multi-byte UTF-8 character.
    if(u == 0 || u >= 0x80) return false;
    if((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return strchr(" !()-_=+;:,.?'|@#$%^&*[]{}/\\<>\"", c) != nullptr;
}

DeviceNameError device_name_validate(const char* name) {
    orvo_check(name);
    if(name[0] == '\0') return DeviceNameErrorEmpty;
    bool only_spaces = true;
    size_t length = 0;
    // Scans the whole string before judging its length, so a long name with a bad character
    // reports the character, and a long run of spaces reports only spaces. Characters are single
    // ASCII bytes, so length counts both.
    for(const char* p = name; *p; p++, length++) {
        if(!device_name_validate_char(*p)) return DeviceNameErrorIllegalChar;
        if(*p != ' ') only_spaces = false;
    }
    if(only_spaces) return DeviceNameErrorOnlySpaces;
    if(length > DEVICE_NAME_MAX_LENGTH) return DeviceNameErrorTooLong;
    return DeviceNameErrorNone;
}

// Leaves the escaping to cJSON, so quotes and backslashes in a name cannot break the payload. If
// printing fails, out becomes an empty string. The printed text is allocated apart from the tree,
// hence the two releases.
void device_name_to_json(const char* name, OrvoString* out) {
    orvo_check(name && out);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "name", name);
    char* text = cJSON_PrintUnformatted(root);
    orvo_string_set_str(out, text ? text : "");
    cJSON_free(text);
    cJSON_Delete(root);
}

void device_name_get(DeviceName* instance, OrvoString* out) {
    orvo_check(instance && out);
    DeviceNameInfo info{};
    orvo_state_get(instance->state, &info);
    orvo_string_set_str(out, info.name);
}

// Posts pointers to the caller's name and to a local error, then blocks until the handler has
// finished, which keeps both valid while they are used. Called from the service thread it would
// wait for itself, as that thread alone empties the queue.
DeviceNameError device_name_set(DeviceName* instance, const char* name) {
    orvo_check(instance && name);
    DeviceNameError error = DeviceNameErrorNone;
    DeviceNameMessage m{};
    m.api_lock = api_lock_alloc_locked();
    m.type = DeviceNameMessageTypeSetName;
    m.data.set_name.name = name;
    m.data.set_name.error = &error;
    api_lock_post_and_wait(instance->queue, &m, m.api_lock);
    return error;
}

// Returns the live state object, not a copy, so it can be subscribed to as well as read.
OrvoState* device_name_get_state(DeviceName* instance) {
    orvo_check(instance);
    return instance->state;
}

int32_t device_name_srv(void* context) {
    (void)context;
    DeviceName* instance = device_name_alloc();
    // Enters the loop again if it ever returns, so the function has no exit and the instance stays
    // valid for the callbacks that hold it.
    for(;;) orvo_event_loop_run(instance->event_loop);
}

} // extern "C"
