// The low-battery screen and the power-event routing the System and Firmware settings share.
#include "settings_frame.h"

#include <power.h>

#include <core/check.h>
#include <core/log.h>

namespace {

// The power service's thread: only posts.
void power_event_callback(const void* message, void* context) {
    auto* events = static_cast<SettingsPowerEvents*>(context);
    const PowerEventType type = static_cast<const PowerEvent*>(message)->type;
    // Other power event types keep this value and post nothing. With on_charge 3 and on_usb
    // SETTINGS_POWER_EVENT_NONE, a charge update posts 3 and a USB change is ignored.
    uint32_t event = SETTINGS_POWER_EVENT_NONE;
    if(type == PowerEventChargeAmountUpdate) event = events->on_charge;
    if(type == PowerEventUsbConnectionStateUpdate) event = events->on_usb;
    // Only the number travels, so the receiver has to read the charge or USB state itself.
    if(event != SETTINGS_POWER_EVENT_NONE) settings_frame_send_custom_event(events->frame, event);
}

} // namespace

extern "C" {

void settings_power_events_subscribe(SettingsPowerEvents* events, SettingsFrame* frame, void* power, uint32_t on_charge,
                                     uint32_t on_usb) {
    orvo_check(events && frame && power);
    // The fields are filled before subscribing because the callback may run on the power service's
    // thread at once. It receives this pointer, so events must stay in place until unsubscribed.
    events->frame = frame;
    events->on_charge = on_charge;
    events->on_usb = on_usb;
    events->subscription =
        orvo_pubsub_subscribe(power_get_pubsub(static_cast<Power*>(power)), power_event_callback, events);
}

void settings_power_events_unsubscribe(SettingsPowerEvents* events, void* power) {
    orvo_check(events && power);
    if(events->subscription)
        orvo_pubsub_unsubscribe(power_get_pubsub(static_cast<Power*>(power)), events->subscription);
    // Makes a repeated call skip the unsubscribe.
    events->subscription = nullptr;
}

void settings_low_battery_alloc(SettingsFrame* frame, StatusView** front, StatusView** back) {
    orvo_check(frame && front && back);
    gui_lock(frame->gui);
    *front = status_view_alloc(frame->front_scene_window);
    *back = status_view_alloc(frame->back_scene_window);
    gui_unlock(frame->gui);
}

void settings_low_battery_apply(SettingsFrame* frame, StatusView* front, StatusView* back,
                                const SettingsLowBatteryPreset presets[2], bool usb_connected) {
    orvo_check(frame && front && back && presets);
    // Two entries are required: without USB power the index is 1.
    const SettingsLowBatteryPreset& preset = presets[usb_connected ? 0 : 1];
    // One lock spans all the setters, so the GUI cannot draw a mix of old and new texts.
    gui_lock(frame->gui);
    status_view_set_icon(front, preset.front_image_path, false);
    status_view_set_primary_text(front, preset.front_text);
    status_view_set_icon(back, SETTINGS_LOW_BATTERY_BACK_IMAGE, false);
    status_view_set_primary_text(back, preset.back_primary_text);
    status_view_set_auxiliary_text(back, preset.back_auxiliary_text);
    gui_unlock(frame->gui);
    // back_primary_text is printed with %s and so must not be null.
    ORVO_LOG_I(frame->config->tag, "Low battery shown: %s", preset.back_primary_text);
}

void settings_status_views_free(SettingsFrame* frame, StatusView** front, StatusView** back) {
    orvo_check(frame && front && back);
    gui_lock(frame->gui);
    // Either view may be null, so this also works when none was allocated or after an earlier
    // call, since both pointers are cleared below.
    if(*front) status_view_free(*front);
    if(*back) status_view_free(*back);
    *front = *back = nullptr;
    gui_unlock(frame->gui);
}

} // extern "C"
