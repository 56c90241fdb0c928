// The Bluetooth settings' BLE model.
#include "ble_model.h"

#include <device_name.h>
#include <settings_callback_slot.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <core/timer.h>

#include <mutex>

#define TAG "BLE Model"

struct BleModel {
    bool ready;
    DeviceName* device_name;
    Ble* ble;
    std::mutex lock; // guards ready and state
    BleState state;
    OrvoPubSubSubscription* ble_subscription;
    OrvoStateSub* device_name_subscription;
    OrvoTimer* pairing_timer;
    SettingsCallbackSlot<BleModelStateCallback> callback;
};

namespace {

bool is_paired(BleServiceStatus status) {
    return status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

void notify(BleModel* model, BleModelStateEvent event) {
    model->callback.call(event);
}

// BLE service thread.
void on_ble_event(const void* message, void* context) {
    auto* model = static_cast<BleModel*>(context);
    const auto* state = static_cast<const BleState*>(message);
    {
        std::lock_guard<std::mutex> guard(model->lock);
        model->ready = true;
        model->state = *state;
    }
    if(state->status == BleServiceStatusConnected) orvo_timer_stop(model->pairing_timer);
    notify(model, BleModelStateEventBleChanged);
}

// Device-name service thread.
void on_name_changed(const void*, void* context) {
    notify(static_cast<BleModel*>(context), BleModelStateEventNameChanged);
}

// Timer thread.
void on_pairing_timeout(void* context) {
    notify(static_cast<BleModel*>(context), BleModelStateEventPairingTimeout);
}

} // namespace

extern "C" {

BleModel* ble_model_alloc(void) {
    auto* model = new(orvo_malloc(sizeof(BleModel))) BleModel{};
    model->device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    model->device_name_subscription =
        orvo_state_get_subscribe(device_name_get_state(model->device_name), nullptr, on_name_changed, model);
    model->ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
    BleState state{};
    const bool answered = ble_get_state(model->ble, &state);
    {
        std::lock_guard<std::mutex> guard(model->lock);
        if(answered) {
            model->ready = true;
            model->state = state;
        }
    }
    model->ble_subscription = orvo_pubsub_subscribe(ble_get_pubsub(model->ble), on_ble_event, model);
    model->pairing_timer = orvo_timer_alloc(on_pairing_timeout, OrvoTimerTypeOnce, model);
    return model;
}

void ble_model_free(BleModel* model) {
    orvo_check(model);
    ble_model_set_state_callback(model, nullptr, nullptr);
    orvo_pubsub_unsubscribe(ble_get_pubsub(model->ble), model->ble_subscription);
    orvo_timer_free(model->pairing_timer);
    orvo_record_close(RECORD_BLE);
    orvo_state_unsubscribe(model->device_name_subscription);
    orvo_record_close(RECORD_DEVICE_NAME);
    model->~BleModel();
    orvo_free(model);
}

bool ble_model_ready(BleModel* model) {
    orvo_check(model);
    std::lock_guard<std::mutex> guard(model->lock);
    return model->ready;
}

void ble_model_get_state(BleModel* model, BleState* state) {
    orvo_check(model && state);
    std::lock_guard<std::mutex> guard(model->lock);
    *state = model->state;
}

bool ble_model_is_device_paired(BleModel* model) {
    orvo_check(model);
    std::lock_guard<std::mutex> guard(model->lock);
    return is_paired(model->state.status);
}

void ble_model_get_name(BleModel* model, OrvoString* name) {
    orvo_check(model && name);
    device_name_get(model->device_name, name);
}

void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context) {
    orvo_check(model);
    model->callback.set(callback, context);
}

void ble_model_start(BleModel* model) {
    orvo_check(model);
    if(!ble_start(model->ble)) ORVO_LOG_W(TAG, "Start failed");
    orvo_timer_start(model->pairing_timer, BLE_MODEL_PAIRING_TIMEOUT_MS);
}

void ble_model_stop(BleModel* model) {
    orvo_check(model);
    if(!ble_stop(model->ble)) ORVO_LOG_W(TAG, "Stop failed");
    orvo_timer_stop(model->pairing_timer);
}

void ble_model_forget(BleModel* model) {
    orvo_check(model);
    if(!ble_model_is_device_paired(model) || !ble_forget(model->ble)) ORVO_LOG_W(TAG, "Forget failed");
}

} // extern "C"
