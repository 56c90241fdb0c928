// The Account settings' account model over the MQTT service's record "mqtt".
#include "account_model.h"

#include <mqtt.h>
#include <settings_callback_slot.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/timer.h>

#define TAG "AccountModel"

static_assert(MQTT_API_TIMEOUT_MS <= ACCOUNT_MODEL_UNLINK_TIMEOUT_MS, "unlink waits longer than the model says");

struct AccountModel {
    Mqtt* mqtt;
    OrvoPubSubSubscription* mqtt_event_sub;
    OrvoTimer* link_timeout_timer;
    SettingsCallbackSlot<AccountModelEventCallback> callback;
};

namespace {

void notify(AccountModel* model, AccountModelEvent event, const char* text, int64_t time) {
    model->callback.call(event, text, time);
}

// MQTT thread.
void on_mqtt_event(const void* message, void* context) {
    auto* model = static_cast<AccountModel*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch(event->type) {
    case MqttEventTypeLinkPinReceived:
        orvo_timer_stop(model->link_timeout_timer);
        notify(model, AccountModelEventPinGot, event->data.link_pin_received.pin,
               event->data.link_pin_received.expires_at);
        break;
    case MqttEventTypeLinkDone:
        notify(model, AccountModelEventLinkDone, nullptr, 0);
        break;
    case MqttEventTypeUnlinked:
        notify(model, AccountModelEventUnlinked, nullptr, 0);
        break;
    default:
        notify(model, AccountModelEventStateChange, nullptr, 0);
        break;
    }
}

// Timer thread.
void on_pin_timeout(void* context) {
    notify(static_cast<AccountModel*>(context), AccountModelEventPinTimeout, nullptr, 0);
}

} // namespace

extern "C" {

AccountModel* account_model_alloc(void) {
    auto* model = new(orvo_malloc(sizeof(AccountModel))) AccountModel{};
    model->mqtt = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
    model->mqtt_event_sub = orvo_pubsub_subscribe(mqtt_get_pubsub(model->mqtt), on_mqtt_event, model);
    model->link_timeout_timer = orvo_timer_alloc(on_pin_timeout, OrvoTimerTypeOnce, model);
    return model;
}

void account_model_free(AccountModel* model) {
    orvo_check(model);
    account_model_set_event_callback(model, nullptr, nullptr);
    orvo_timer_free(model->link_timeout_timer);
    orvo_pubsub_unsubscribe(mqtt_get_pubsub(model->mqtt), model->mqtt_event_sub);
    orvo_record_close(RECORD_MQTT);
    model->~AccountModel();
    orvo_free(model);
}

void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context) {
    orvo_check(model);
    model->callback.set(callback, context);
}

AccountModelState account_model_get_state(AccountModel* model) {
    orvo_check(model);
    switch(mqtt_get_status(model->mqtt)) {
    case MqttStatusConnectedLinked:
        return AccountModelStateConnectedLinked;
    case MqttStatusConnectedNotLinked:
        return AccountModelStateConnectedNotLinked;
    default:
        return AccountModelStateNotConnected;
    }
}

namespace {

// The saved session (a copy; never waits for the MQTT thread).
struct SessionInfo {
    MqttSessionInfo info;
    explicit SessionInfo(Mqtt* mqtt) {
        info.session_id = orvo_string_alloc();
        info.email = orvo_string_alloc();
        info.user_id = orvo_string_alloc();
        info.is_valid = false;
        mqtt_get_session_info(mqtt, &info);
    }
    ~SessionInfo() {
        orvo_string_free(info.session_id);
        orvo_string_free(info.email);
        orvo_string_free(info.user_id);
    }
    SessionInfo(const SessionInfo&) = delete;
    SessionInfo& operator=(const SessionInfo&) = delete;
};

} // namespace

bool account_model_is_linked(AccountModel* model) {
    orvo_check(model);
    return SessionInfo(model->mqtt).info.is_valid;
}

void account_model_get_email(AccountModel* model, OrvoString* email) {
    orvo_check(model && email);
    orvo_string_set(email, SessionInfo(model->mqtt).info.email);
}

bool account_model_unlink(AccountModel* model) {
    orvo_check(model);
    // The MQTT service answers within MQTT_API_TIMEOUT_MS (below ACCOUNT_MODEL_UNLINK_TIMEOUT_MS);
    // its Unlinked event reaches the application's queue with a bounded put meanwhile.
    const bool done = mqtt_unlink(model->mqtt);
    if(!done) ORVO_LOG_W(TAG, "Unlink not answered in time");
    return done;
}

void account_model_request_link_pin(AccountModel* model) {
    orvo_check(model);
    orvo_timer_start(model->link_timeout_timer, ACCOUNT_MODEL_PIN_TIMEOUT_MS);
    // A refusal (not ConnectedNotLinked) ends in the same time-out.
    if(!mqtt_request_link_pin(model->mqtt)) ORVO_LOG_W(TAG, "Link PIN request refused");
}

} // extern "C"
