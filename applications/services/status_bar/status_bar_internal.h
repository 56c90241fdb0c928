// Status bar internals: the object, its events, and the steps the tests drive.
#pragma once

#include "status_bar.h"
#include "status_indicators.h"

#include <audio.h>
#include <ble.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <gui.h>
#include <power.h>
#include <wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_BAR_WIDTH 12
#define STATUS_BAR_QUEUE_SIZE 16u

/** Custom-event bits. */
typedef enum : uint32_t {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
    StatusBarUpdateEventAnyPower = 3,
} StatusBarUpdateEvent;

typedef enum : uint8_t {
    StatusBarEventTypeWifi = 0,
    StatusBarEventTypeBle = 1,
    StatusBarEventTypeMax = 2,
} StatusBarEventType;

typedef struct {
    WifiState state;
} StatusBarWifiEvent;

typedef struct {
    BleState state;
} StatusBarBleEvent;

typedef struct {
    StatusBarEventType type;
    union {
        StatusBarWifiEvent wifi;
        StatusBarBleEvent ble;
    };
} StatusBarEvent;

/** The five indicators, in the column's order. */
typedef struct {
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
} StatusBarIndicators;

/** What the indicators show of the power, audio and USB state. */
typedef struct {
    PowerInfo power;
    bool is_usb_connected;
    float volume;
} StatusBarReadings;

struct StatusBar {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;
    Gui* gui;
    Power* power;
    Audio* audio;
    Widget* layout; /**< the column */
    StatusBarIndicators indicators;
};

/** Builds the column on `parent` (the back System layer's root) with the readings. GUI lock held. */
Widget* status_bar_build(Widget* parent, const StatusBarReadings* readings, StatusBarIndicators* indicators);
/** Applies the bits of StatusBarUpdateEvent from the readings. GUI lock held. */
void status_bar_apply_update(StatusBarIndicators* indicators, uint32_t events, const StatusBarReadings* readings);
/** Applies one queued event. GUI lock held. */
void status_bar_apply_event(StatusBarIndicators* indicators, const StatusBarEvent* event);

WifiStatusIndicatorState status_bar_wifi_indicator_state(WifiState state);
BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status);

#ifdef __cplusplus
}
#endif
