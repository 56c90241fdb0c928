// The status bar's column and what each reading or event changes in it.
#include "status_bar_internal.h"

#include <core/check.h>
#include <flex.h>

namespace {

// Keeps the charge within the indicator's limit, whose setter stops the system above 100. The full
// flag wins over the number: charge 96 with the flag set shows 100, 130 without it also shows 100,
// and 37 stays 37.
uint8_t shown_charge(const PowerInfo& info) {
    return info.is_full_charged ? 100 : (info.charge > 100 ? 100 : info.charge);
}

} // namespace

extern "C" {

// The three states in transition share one picture, so disconnecting looks the same as connecting.
// A value without a case hides the indicator instead of stopping the system.
WifiStatusIndicatorState status_bar_wifi_indicator_state(WifiState state) {
    switch(state) {
    case WifiStateDisconnected:
        return WifiStatusIndicatorStateDisconnected;
    case WifiStateConnected:
        return WifiStatusIndicatorStateConnected;
    case WifiStateConnecting:
    case WifiStateDisconnecting:
    case WifiStateReconnecting:
        return WifiStatusIndicatorStateConnecting;
    default:
        return WifiStatusIndicatorStateUnknown;
    }
}

BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status) {
    switch(status) {
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable:
        return BleStatusIndicatorStateConnectable;
    case BleServiceStatusConnected:
        return BleStatusIndicatorStateConnected;
    case BleServiceStatusError:
        // The disconnected picture stands for an error only; a service that is merely idle shows
        // nothing.
        return BleStatusIndicatorStateDisconnected;
    default: // Reset, Initialization, Ready: hidden
        return BleStatusIndicatorStateUnknown;
    }
}

Widget* status_bar_build(Widget* parent, const StatusBarReadings* readings, StatusBarIndicators* indicators) {
    orvo_check(parent && readings && indicators);
    FlexLayout* column = flex_layout_alloc(parent, FlexLayoutTypeColumn);
    Widget* layout = flex_layout_get_base(column);
    widget_move_to_background(layout);
    widget_set_align(layout, AlignRightMid);
    widget_set_width(layout, STATUS_BAR_WIDTH);
    // The last two values are the top and bottom gaps: the first visible indicator starts at row 2
    // and the battery ends at row 78.
    widget_set_padding(layout, 0, 0, 2, 1);
    flex_layout_set_spacing(column, 3);
    // The order of these calls is the order in the column. BLE and Wi-Fi take no reading and stay
    // hidden until their first event.
    indicators->ble_status_indicator = ble_status_indicator_alloc(layout);
    indicators->wifi_status_indicator = wifi_status_indicator_alloc(layout);
    indicators->audio_status_indicator = audio_status_indicator_alloc(layout, readings->volume);
    indicators->usb_status_indicator = usb_status_indicator_alloc(layout, readings->is_usb_connected);
    indicators->battery_status_indicator = battery_status_indicator_alloc(layout);
    Widget* battery = battery_status_indicator_get_base(indicators->battery_status_indicator);
    // Taken out of the flow, the battery keeps its place at the bottom when an indicator above is
    // hidden or shown; inside the flow its own alignment would have no effect.
    widget_set_ignore_layout(battery, true);
    widget_set_size_content(battery);
    widget_set_align(battery, AlignBottomMid);
    battery_status_indicator_set_error_state(indicators->battery_status_indicator, false);
    battery_status_indicator_set_charging_state(indicators->battery_status_indicator, readings->power.is_charging);
    battery_status_indicator_set_charge_amount(indicators->battery_status_indicator, shown_charge(readings->power));
    return layout;
}

// Several bits can be set in one call, and each is handled on its own: events 5 (1 + 4) updates
// the charging mark and the sound. Readings whose bit is clear may be unfilled, as
// custom_event_callback fetches only what the bits ask for, so they must not be used here.
void status_bar_apply_update(StatusBarIndicators* indicators, uint32_t events, const StatusBarReadings* readings) {
    orvo_check(indicators && readings);
    if(events & StatusBarUpdateEventPowerChargingState)
        battery_status_indicator_set_charging_state(indicators->battery_status_indicator, readings->power.is_charging);
    // The full flag reaches the display only through this bit, since the charging bit alone leaves
    // the number unchanged.
    if(events & StatusBarUpdateEventPowerChargeAmount)
        battery_status_indicator_set_charge_amount(indicators->battery_status_indicator, shown_charge(readings->power));
    if(events & StatusBarUpdateEventUsbConnectionState)
        usb_status_indicator_set_connection_state(indicators->usb_status_indicator, readings->is_usb_connected);
    if(events & StatusBarUpdateEventAudioVolume)
        audio_status_indicator_set_volume(indicators->audio_status_indicator, readings->volume);
}

void status_bar_apply_event(StatusBarIndicators* indicators, const StatusBarEvent* event) {
    orvo_check(indicators && event);
    // The type tells which union member was filled in, so only that one may be read.
    switch(event->type) {
    case StatusBarEventTypeWifi:
        wifi_status_indicator_set_state(indicators->wifi_status_indicator,
                                        status_bar_wifi_indicator_state(event->wifi.state));
        break;
    case StatusBarEventTypeBle:
        ble_status_indicator_set_state(indicators->ble_status_indicator,
                                       status_bar_ble_indicator_state(event->ble.state.status));
        break;
    default:
        // An unknown type stops the system, unlike an unknown Wi-Fi or BLE state, which only hides
        // its indicator.
        orvo_crash("Unknown status bar event");
    }
}

} // extern "C"
