// The Wi-Fi settings' model over the Wi-Fi service.
#include "wifi_model.h"

#include <wifi.h>

#include <core/check.h>
#include <core/record.h>
#include <core/state.h>

#include <atomic>
#include <cstring>

// Follows the Wi-Fi service through one subscription that lasts as long as the model, and passes
// changes to a callback that the owner can set, replace or clear meanwhile. The callback is not
// told the state; its owner asks the getters, which read the service afresh each time. While the
// callback is null, changes are dropped.
struct WifiModel {
    Wifi* wifi;
    OrvoStateSub* state_sub;
    std::atomic<WifiModelStateCallback> callback;
    std::atomic<void*> context;
};

namespace {

// The Wi-Fi thread, on every change of the service's state.
void wifi_model_event_callback(const void*, void* context) {
    auto* model = static_cast<WifiModel*>(context);
    // The acquire pairs with the release store in wifi_model_set_state_callback: a thread that
    // sees the new callback also sees the context stored before it.
    const WifiModelStateCallback callback = model->callback.load(std::memory_order_acquire);
    if(callback) callback(model->context.load(std::memory_order_acquire));
}

// A fresh reading per call, so the state from one getter and the name from the next can come from
// different moments.
WifiInfo read_info(WifiModel* model) {
    WifiInfo info{};
    wifi_get_info(model->wifi, &info);
    return info;
}

} // namespace

extern "C" {

WifiModel* wifi_model_alloc(void) {
    auto* model = new WifiModel();
    model->wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    model->callback.store(nullptr);
    model->context.store(nullptr);
    // Comes last because the subscription makes a first call of its own, which already reads
    // model->callback.
    model->state_sub = orvo_state_subscribe(wifi_get_state(model->wifi), wifi_model_event_callback, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    orvo_check(model);
    model->callback.store(nullptr, std::memory_order_release);
    // The subscription holds the model's address, so it must end before the delete.
    orvo_state_unsubscribe(model->state_sub);
    orvo_record_close(RECORD_WIFI);
    delete model;
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context) {
    orvo_check(model);
    // While the context changes the callback is null, so a notification that loads it between
    // these stores calls nothing.
    model->callback.store(nullptr, std::memory_order_release);
    model->context.store(context, std::memory_order_release);
    model->callback.store(callback, std::memory_order_release);
}

WifiModelState wifi_model_state_from_service(uint8_t wifi_state) {
    if(wifi_state == WifiStateDisconnected) return WifiModelStateNotConfigured;
    if(wifi_state == WifiStateConnected) return WifiModelStateConnected;
    return WifiModelStateDisconnected;
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    orvo_check(model);
    return wifi_model_state_from_service(read_info(model).state);
}

void wifi_model_get_ssid(WifiModel* model, OrvoString* out) {
    orvo_check(model && out);
    const WifiInfo info = read_info(model);
    // An ssid that fills the whole array has no terminator; strnlen stops at the array's end.
    orvo_string_set_strn(out, info.ssid, strnlen(info.ssid, sizeof(info.ssid)));
}

void wifi_model_get_ip(WifiModel* model, OrvoString* out) {
    orvo_check(model && out);
    const WifiInfo info = read_info(model);
    if(info.ip_config.type == WifiIpTypeV4) {
        const uint8_t* b = info.ip_config.ip4.address.bytes;
        orvo_string_printf(out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        orvo_string_set_str(out, "IP v6");
    }
}

// The two requests run in turn, so a service that never answers holds the caller for about 2 x
// 20000 ms, or 40 seconds.
void wifi_model_forget(WifiModel* model) {
    orvo_check(model);
    // Bounded: the service's thread may at this moment be posting to the application's queue.
    (void)wifi_disconnect_timeout(model->wifi, WIFI_MODEL_REQUEST_TIMEOUT_MS);
    (void)wifi_forget_timeout(model->wifi, WIFI_MODEL_REQUEST_TIMEOUT_MS);
}

} // extern "C"
