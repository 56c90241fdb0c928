// The status bar service: follows the power and audio services, the Wi-Fi state and the BLE events,
// and updates the indicators under the GUI lock on its own thread.
#include "status_bar_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/state.h>

#define TAG "StatusBar"

namespace {

// The Wi-Fi and BLE callbacks run on those services' threads: a full queue makes them wait at most
// this long, then the change is dropped with a log line (the next change brings the state again).
constexpr uint32_t kQueuePutTimeoutMs = 100;

void queue_event(StatusBar* bar, const StatusBarEvent& event) {
    if(orvo_message_queue_put(bar->event_queue, &event, orvo_ms_to_ticks(kQueuePutTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Status change dropped: the queue is full");
    }
}

void wifi_callback(const void* value, void* context) {
    StatusBarEvent event = {};
    event.type = StatusBarEventTypeWifi;
    event.wifi.state = static_cast<const WifiInfo*>(value)->state;
    queue_event(static_cast<StatusBar*>(context), event);
}

void ble_callback(const void* message, void* context) {
    StatusBarEvent event = {};
    event.type = StatusBarEventTypeBle;
    event.ble.state = *static_cast<const BleState*>(message);
    queue_event(static_cast<StatusBar*>(context), event);
}

// The power and audio services' threads: only raise custom events.
void power_callback(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        orvo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargingState);
        break;
    case PowerEventChargeAmountUpdate:
        orvo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargeAmount);
        break;
    case PowerEventUsbConnectionStateUpdate:
        orvo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventUsbConnectionState);
        break;
    default:
        break;
    }
}

void audio_callback(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        orvo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventAudioVolume);
    }
}

void custom_event_callback(uint32_t events, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    StatusBarReadings readings = {};
    // These reads wait on the power and audio services
    if(events & StatusBarUpdateEventAnyPower) power_get_info(bar->power, &readings.power);
    if(events & StatusBarUpdateEventAudioVolume) readings.volume = audio_get_volume(bar->audio);
    if(events & StatusBarUpdateEventUsbConnectionState) readings.is_usb_connected = power_is_usb_connected(bar->power);
    gui_lock(bar->gui);
    status_bar_apply_update(&bar->indicators, events, &readings);
    gui_unlock(bar->gui);
}

void queue_callback(OrvoEventLoopObject* object, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    orvo_check(object == (OrvoEventLoopObject*)bar->event_queue);
    StatusBarEvent event;
    while(orvo_message_queue_get(bar->event_queue, &event, 0) == OrvoStatusOk) {
        gui_lock(bar->gui);
        status_bar_apply_event(&bar->indicators, &event);
        gui_unlock(bar->gui);
    }
}

StatusBar* status_bar_alloc() {
    auto* bar = static_cast<StatusBar*>(orvo_malloc(sizeof(StatusBar))); // zero-filled
    bar->event_loop = orvo_event_loop_alloc();
    bar->event_queue = orvo_message_queue_alloc(STATUS_BAR_QUEUE_SIZE, sizeof(StatusBarEvent));
    bar->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    bar->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    StatusBarReadings readings = {};
    power_get_info(bar->power, &readings.power);
    readings.is_usb_connected = power_is_usb_connected(bar->power);
    bar->audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    readings.volume = audio_get_volume(bar->audio);
    // The subscription runs the callback at once with the current Wi-Fi state
    auto* wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    orvo_state_subscribe(wifi_get_state(wifi), wifi_callback, bar);
    auto* ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
    orvo_pubsub_subscribe(ble_get_pubsub(ble), ble_callback, bar);

    gui_lock(bar->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    bar->layout = status_bar_build(root, &readings, &bar->indicators);
    gui_unlock(bar->gui);

    orvo_event_loop_subscribe_message_queue(bar->event_loop, bar->event_queue, OrvoEventLoopEventIn, queue_callback, bar);
    orvo_event_loop_set_custom_event_callback(bar->event_loop, custom_event_callback, bar);
    orvo_pubsub_subscribe(power_get_pubsub(bar->power), power_callback, bar);
    orvo_pubsub_subscribe(audio_get_pubsub(bar->audio), audio_callback, bar);
    orvo_record_create(RECORD_STATUS_BAR, bar);
    return bar;
}

} // namespace

extern "C" {

int32_t status_bar_srv(void* context) {
    (void)context;
    StatusBar* bar = status_bar_alloc();
    for(;;) orvo_event_loop_run(bar->event_loop);
}

} // extern "C"
