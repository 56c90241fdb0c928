// The status bar's indicator widgets, each a class derived from the widget base, drawn from the
// ".image" assets in STATUS_BAR_IMAGES_DIR. GUI lock held; every function stops the system on NULL.
#pragma once

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_BAR_IMAGES_DIR "/ext/apps_assets/status_bar/images/"

typedef enum : uint8_t {
    BleStatusIndicatorStateUnknown = 0,
    BleStatusIndicatorStateDisconnected = 1,
    BleStatusIndicatorStateConnectable = 2,
    BleStatusIndicatorStateConnected = 3,
    BleStatusIndicatorStateMax = 4,
} BleStatusIndicatorState;

typedef enum : uint8_t {
    WifiStatusIndicatorStateUnknown = 0,
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
    WifiStatusIndicatorStateMax = 4,
} WifiStatusIndicatorState;

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

extern const lv_obj_class_t ble_status_indicator_lvgl_class;
extern const lv_obj_class_t wifi_status_indicator_lvgl_class;
extern const lv_obj_class_t audio_status_indicator_lvgl_class;
extern const lv_obj_class_t usb_status_indicator_lvgl_class;
extern const lv_obj_class_t battery_status_indicator_lvgl_class;

/** Hidden until a state other than Unknown is set. */
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator);
/** A state above Connected stops the system; the same state again changes nothing. */
void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state);
BleStatusIndicatorState ble_status_indicator_get_state(const BleStatusIndicator* indicator);

/** As the BLE indicator. */
WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator);
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state);
WifiStatusIndicatorState wifi_status_indicator_get_state(const WifiStatusIndicator* indicator);

/** Sound on above volume 0, sound off at 0. */
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent, float volume);
Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator);
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

/** Visible only while connected. */
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent, bool is_connected);
Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator);
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected);

/** The battery outline with the charge bar, the charging and error marks, and the charge below. */
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);
/** 0..100 (above stops the system): the bar and the label "%u". */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge);
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging);
/** In error the bar is hidden and the error mark shown. */
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error);

#ifdef __cplusplus
}
#endif
