// The status bar's indicator widgets.
#include "status_indicators.h"

#include <core/check.h>
#include <image.h>
#include <label.h>
#include <themes/lv_theme_back.h>

#include <cmath>

// Builds the BLE, Wi-Fi, audio, USB and battery indicators as LVGL object classes whose instances
// begin with a Widget, so one address serves as LVGL object, widget and indicator. Each alloc
// function goes through create(), which makes LVGL allocate the object and run the class
// constructor, and that constructor builds the child images and stores pointers to them in the
// struct. The setters later use those pointers to change visibility, picture, bar value or text.
// Nothing here takes the GUI lock itself, so the caller has to hold it.
struct BleStatusIndicator {
    // Must stay the first member, here and in the other four structs: constructors and alloc
    // functions cast between lv_obj_t* and the struct without adjusting the address.
    Widget base;
    Image* ble_image;
    // The last state applied. It has to match what is on screen, because setting an equal state
    // returns early.
    BleStatusIndicatorState state;
};

struct WifiStatusIndicator {
    Widget base;
    Image* wifi_image;
    WifiStatusIndicatorState state;
};

// Both images exist for the indicator's whole life, at the same spot; the volume decides which one
// is visible.
struct AudioStatusIndicator {
    Widget base;
    Image* sound_on_image;
    Image* sound_off_image;
};

struct UsbStatusIndicator {
    Widget base;
    Image* usb_image;
};

struct BatteryStatusIndicator {
    Widget base;
    Image* outline_image;
    lv_obj_t* charge_level_bar;
    Label* charge_level_label;
    Image* is_charging_state_image;
    Image* is_error_state_image;
};

namespace {

// Joins adjacent string literals at compile time, so the argument must be a literal, not a
// variable.
#define IMAGE(name) STATUS_BAR_IMAGES_DIR name ".image"

// A class derived from the widget base, content-sized.
constexpr lv_obj_class_t indicator_class(void (*constructor)(const lv_obj_class_t*, lv_obj_t*), const char* name,
                                         uint32_t instance_size) {
    // The values are positional and follow the field order of lv_obj_class_t. LVGL allocates
    // instance_size bytes per object, so it must be the size of the full struct that the
    // constructor writes to.
    return lv_obj_class_t{&widget_lvgl_class,
                          constructor,
                          nullptr,
                          nullptr,
                          nullptr,
                          name,
                          LV_SIZE_CONTENT,
                          LV_SIZE_CONTENT,
                          LV_OBJ_CLASS_EDITABLE_INHERIT,
                          LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                          instance_size,
                          LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

lv_obj_t* create(const lv_obj_class_t* cls, Widget* parent) {
    orvo_check(parent);
    // Creating only allocates and links the object; the init call below runs the constructors,
    // base class first, so the Widget part is set up before an indicator constructor adds children
    // to it.
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return obj;
}

// An image of the indicator, centred at its top, shown or hidden.
Image* indicator_image(Widget* indicator, const char* path, bool visible) {
    Image* image = image_alloc(indicator);
    image_set_source(image, path);
    widget_set_align(image_get_base(image), AlignTopMid);
    widget_set_visible(image_get_base(image), visible);
    return image;
}

// The three pictures of a connection indicator (Disconnected, Connecting/Connectable, Connected).
struct ConnectionImages {
    const char* disconnected;
    const char* connecting;
    const char* connected;
};

// Positional: disconnected, connecting, connected. BLE shows the middle picture for its
// Connectable state.
const ConnectionImages kBleImages = {IMAGE("ble_disconnected_8x8"), IMAGE("ble_connecting_8x8"), IMAGE("ble_8x8")};
const ConnectionImages kWifiImages = {IMAGE("wifi_disconnected_8x8"), IMAGE("wifi_connecting_8x8"), IMAGE("wifi_8x8")};

// Shared by the BLE and Wi-Fi indicators: their states number alike (Unknown 0 .. Connected 3).
template <typename Indicator, typename State>
void set_connection_state(Indicator* indicator, Image* image, State& current, State state,
                          const ConnectionImages& images) {
    orvo_check(indicator);
    // Rejects Max (4) and anything above before the state is stored, so a getter cannot return
    // such a value.
    orvo_check((unsigned)state <= 3u);
    if(state == current) return;
    // A reference to the indicator's own state field, so this is also what the get_state functions
    // return.
    current = state;
    // State 0 falls through to the connected path here, but the next line skips it. Going from
    // Connected (3) to Unknown (0) thus keeps the old picture and hides the widget; a later
    // Disconnected (1) sets its picture first and then shows the widget, so the old one does not
    // reappear.
    const char* path = state == 1 ? images.disconnected : state == 2 ? images.connecting : images.connected;
    if(state != 0) image_set_source(image, path);
    widget_set_visible(&indicator->base, state != 0);
}

void ble_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<BleStatusIndicator*>(obj);
    indicator->ble_image = indicator_image(&indicator->base, kBleImages.disconnected, true);
    indicator->state = BleStatusIndicatorStateUnknown;
    // Hides the base while the image inside stays visible, so set_connection_state only has to
    // toggle the base. Hidden must go with Unknown: setting Unknown on a new indicator returns
    // early and would not hide it.
    widget_set_visible(&indicator->base, false);
}

void wifi_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<WifiStatusIndicator*>(obj);
    indicator->wifi_image = indicator_image(&indicator->base, kWifiImages.disconnected, true);
    indicator->state = WifiStatusIndicatorStateUnknown;
    widget_set_visible(&indicator->base, false);
}

void audio_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(obj);
    // The starting visibility is provisional: the alloc function applies the real volume straight
    // after construction.
    indicator->sound_on_image = indicator_image(&indicator->base, IMAGE("sound_on_8x8"), true);
    indicator->sound_off_image = indicator_image(&indicator->base, IMAGE("sound_off_8x8"), false);
}

void usb_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<UsbStatusIndicator*>(obj);
    indicator->usb_image = indicator_image(&indicator->base, IMAGE("usb_8x12"), true);
}

// Where the charge bar sits in the outline: 3 pixels from the top, 2 from the other sides.
constexpr int32_t kOutlineWidth = 8, kOutlineHeight = 18;
constexpr int32_t kBarLeft = 2, kBarRight = 2, kBarTop = 3, kBarBottom = 2;

void battery_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<BatteryStatusIndicator*>(obj);
    // Stacks the two direct children, the outline cell above the charge label, centred across the
    // column.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The outline with the charge bar inside it and the two marks centred on both
    Widget* cell = widget_alloc(&indicator->base);
    // A fixed size matching the outline picture, since the bar's position is given in that
    // picture's pixels.
    widget_set_size(cell, kOutlineWidth, kOutlineHeight);
    indicator->outline_image = image_alloc(cell);
    image_set_source(indicator->outline_image, IMAGE("battery_8x18"));
    // Creation order is drawing order among siblings: the bar covers the outline, and the marks
    // created after it lie on top of the bar.
    lv_obj_t* bar = lv_bar_create(&cell->base);
    lv_obj_set_pos(bar, kBarLeft, kBarTop);
    // 8 - 2 - 2 = 4 pixels wide and 18 - 3 - 2 = 13 high. Being taller than wide, the bar is
    // vertical and fills from the bottom, with one pixel standing for about 7.7 points of charge.
    lv_obj_set_size(bar, kOutlineWidth - kBarLeft - kBarRight, kOutlineHeight - kBarTop - kBarBottom);
    lv_bar_set_range(bar, 0, 100);
    lv_obj_set_style_radius(bar, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
    // The unfilled part is transparent so the outline picture shows through; with no border or
    // padding the filled part can use the full 4x13 area.
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(bar, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(bar, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    indicator->charge_level_bar = bar;
    indicator->is_charging_state_image = indicator_image(cell, IMAGE("battery_charging_4x7"), false);
    // Replaces the top alignment that indicator_image has just set.
    widget_set_align(image_get_base(indicator->is_charging_state_image), AlignCenter);
    indicator->is_error_state_image = indicator_image(cell, IMAGE("battery_error_2x9"), false);
    widget_set_align(image_get_base(indicator->is_error_state_image), AlignCenter);
    // The charge below
    indicator->charge_level_label = label_alloc(&indicator->base);
    Widget* label = label_get_base(indicator->charge_level_label);
    label_set_font(indicator->charge_level_label, LV_THEME_BACK_FONT_SMALL);
    label_set_text_color(indicator->charge_level_label, color_hex_to_rgb(0xFFFFFF));
    widget_set_margin(label, 0, 0, 1, 0);
    widget_set_padding(label, 1, 0, 0, 0);
    label_set_text(indicator->charge_level_label, "");
}

} // namespace

extern "C" {

// The header's extern declaration gives this const object external linkage. Objects keep a pointer
// to their class, so it needs static lifetime.
const lv_obj_class_t ble_status_indicator_lvgl_class =
    indicator_class(ble_constructor, "widget-ble-status-indicator", sizeof(BleStatusIndicator));
const lv_obj_class_t wifi_status_indicator_lvgl_class =
    indicator_class(wifi_constructor, "widget-wifi-status-indicator", sizeof(WifiStatusIndicator));
const lv_obj_class_t audio_status_indicator_lvgl_class =
    indicator_class(audio_constructor, "widget-audio-status-indicator", sizeof(AudioStatusIndicator));
const lv_obj_class_t usb_status_indicator_lvgl_class =
    indicator_class(usb_constructor, "widget-usb-status-indicator", sizeof(UsbStatusIndicator));
const lv_obj_class_t battery_status_indicator_lvgl_class =
    indicator_class(battery_constructor, "widget-battery-status-indicator", sizeof(BatteryStatusIndicator));

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<BleStatusIndicator*>(create(&ble_status_indicator_lvgl_class, parent));
}

Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator) {
    orvo_check(indicator);
    return &indicator->base;
}

void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state) {
    // Needed in addition to the check in set_connection_state, because the arguments below already
    // read through the pointer.
    orvo_check(indicator);
    set_connection_state(indicator, indicator->ble_image, indicator->state, state, kBleImages);
}

BleStatusIndicatorState ble_status_indicator_get_state(const BleStatusIndicator* indicator) {
    orvo_check(indicator);
    return indicator->state;
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<WifiStatusIndicator*>(create(&wifi_status_indicator_lvgl_class, parent));
}

Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator) {
    orvo_check(indicator);
    return &indicator->base;
}

void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state) {
    orvo_check(indicator);
    set_connection_state(indicator, indicator->wifi_image, indicator->state, state, kWifiImages);
}

WifiStatusIndicatorState wifi_status_indicator_get_state(const WifiStatusIndicator* indicator) {
    orvo_check(indicator);
    return indicator->state;
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent, float volume) {
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(create(&audio_status_indicator_lvgl_class, parent));
    audio_status_indicator_set_volume(indicator, volume);
    return indicator;
}

Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator) {
    orvo_check(indicator);
    return &indicator->base;
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    orvo_check(indicator);
    // Any positive volume counts as on, even 0.01; zero, negative values and NaN all give the
    // sound-off picture.
    const bool on = volume > 0.0f;
    widget_set_visible(image_get_base(indicator->sound_on_image), on);
    widget_set_visible(image_get_base(indicator->sound_off_image), !on);
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent, bool is_connected) {
    auto* indicator = reinterpret_cast<UsbStatusIndicator*>(create(&usb_status_indicator_lvgl_class, parent));
    // The constructor does not set the base's visibility, so the initial connection state has to
    // be applied here.
    usb_status_indicator_set_connection_state(indicator, is_connected);
    return indicator;
}

Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator) {
    orvo_check(indicator);
    return &indicator->base;
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected) {
    orvo_check(indicator);
    widget_set_visible(&indicator->base, is_connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<BatteryStatusIndicator*>(create(&battery_status_indicator_lvgl_class, parent));
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    orvo_check(indicator);
    return &indicator->base;
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge) {
    orvo_check(indicator);
    orvo_check(charge <= 100);
    // Takes the charge unscaled, as the bar's range is also 0..100, and jumps there without
    // animation. A charge of 73 sets the bar to 73 and the label to "73", with no percent sign.
    lv_bar_set_value(indicator->charge_level_bar, charge, LV_ANIM_OFF);
    label_set_text_fmt(indicator->charge_level_label, "%u", (unsigned)charge);
}

// Independent of the error state: neither setter touches the other's mark, so both marks are
// visible when both states are set.
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging) {
    orvo_check(indicator);
    widget_set_visible(image_get_base(indicator->is_charging_state_image), is_charging);
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error) {
    orvo_check(indicator);
    // Only the bar is hidden; the label keeps its number. Charge updates still reach the hidden
    // bar, so it comes back with the latest value once the error clears.
    lv_obj_update_flag(indicator->charge_level_bar, LV_OBJ_FLAG_HIDDEN, is_error);
    widget_set_visible(image_get_base(indicator->is_error_state_image), is_error);
}

} // extern "C"
