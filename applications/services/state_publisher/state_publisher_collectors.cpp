#include "state_publisher_collectors.h"

#include <toolbox/utf8_cut.h>
#include <core/check.h>
#include <core/memmgr.h>
#include <tzutil.h>

#include <cjson/cJSON.h>
#include <algorithm>
#include <stdio.h>
#include <math.h>
#include <string.h>

namespace {

template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
    utf8_copy_cut(dst, N, src);
}

/** JSON text without its terminator; frees the text. */
void set_json_from_text(QVX_Util_Json* json, char* text) {
    json->compression = QVX_Util_Compression_PLAIN;
    json->data = state_publisher_alloc_bytes(text ? text : "", text ? strlen(text) : 0);
    cJSON_free(text);
}

QVX_State_StateUpdate* new_update(pb_size_t tag) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = tag;
    return u;
}

template <size_t N>
void format_ipv4(char (&dst)[N], WifiIpv4 ip) {
    snprintf(dst, N, "%u.%u.%u.%u", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
}

} // namespace

QVX_State_StateUpdate* collect_input(const InputEvent* event) {
    const InputKey key = event->key;
    if(key == InputKeyRight || key == InputKeyLeft || key > InputKeySettings) return nullptr;
    const bool is_button = key == InputKeyOk || key == InputKeyBack || key == InputKeyStart;
    if(event->type != InputTypePress && !(event->type == InputTypeRelease && is_button)) return nullptr;
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_input_tag);
    QVX_Input_InputEvent& in = u->state.input;
    if(key == InputKeyUp || key == InputKeyDown) {
        in.which_event = QVX_Input_InputEvent_encoder_event_tag;
        in.event.encoder_event.delta = key == InputKeyUp ? 1 : -1;
    } else if(is_button) {
        static const QVX_Input_Button kButtons[] = {QVX_Input_Button_OK, QVX_Input_Button_BACK, QVX_Input_Button_START};
        in.which_event = QVX_Input_InputEvent_button_event_tag;
        in.event.button_event.button = kButtons[key - InputKeyOk];
        in.event.button_event.action =
            event->type == InputTypePress ? QVX_Input_ButtonAction_PRESS : QVX_Input_ButtonAction_RELEASE;
    } else {
        static const QVX_Input_SwitchPosition kPositions[] = {
            QVX_Input_SwitchPosition_KIVO, QVX_Input_SwitchPosition_CUSTOM, QVX_Input_SwitchPosition_OFF,
            QVX_Input_SwitchPosition_APPS, QVX_Input_SwitchPosition_SETTINGS};
        in.which_event = QVX_Input_InputEvent_switch_event_tag;
        in.event.switch_event.position = kPositions[key - InputKeyKivo];
    }
    return u;
}

QVX_State_StateUpdate* collect_power(const PowerInfo* info) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_power_tag);
    QVX_State_Power& power = u->state.power;
    power.which_state = QVX_State_Power_known_tag;
    QVX_State_PowerState& k = power.state.known;
    k.battery_status = !info->is_charging      ? QVX_State_BatteryStatus_DISCHARGING
                       : info->is_full_charged ? QVX_State_BatteryStatus_CHARGED
                                               : QVX_State_BatteryStatus_CHARGING;
    k.battery_charge_percent = info->charge;
    k.battery_voltage_mv = static_cast<uint32_t>(lroundf(info->voltage_battery > 0 ? info->voltage_battery : 0));
    k.usb_voltage_mv = static_cast<uint32_t>(lroundf(info->voltage_usb > 0 ? info->voltage_usb : 0));
    k.battery_current_ma = info->current_battery;
    return u;
}

QVX_State_StateUpdate* collect_brightness(const BrightnessControlState* state) {
    orvo_check(state->mode == BrightnessControlBrightnessModeAuto ||
               state->mode == BrightnessControlBrightnessModeManual);
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_brightness_tag);
    QVX_State_Brightness& b = u->state.brightness;
    if(state->mode == BrightnessControlBrightnessModeAuto) {
        b.which_setting = QVX_State_Brightness_automatic_tag;
    } else {
        b.which_setting = QVX_State_Brightness_manual_tag;
        b.setting.manual.brightness = state->brightness_setting;
    }
    b.actual_brightness = state->effective_brightness;
    return u;
}

QVX_State_StateUpdate* collect_device_name(const char* name) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_device_name_tag);
    copy_text(u->state.device_name.name, name);
    return u;
}

QVX_State_StateUpdate* collect_kivo_timer(const KivoTimerSnapshot* snapshot) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_timer_tag);
    u->state.timer.has_json = true;
    set_json_from_text(&u->state.timer.json, kivo_timer_snapshot_serialize(snapshot));
    return u;
}

QVX_State_StateUpdate* collect_kivo_timer_profiles(const KivoTimerProfile profiles[2], const char* const names[2]) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_timer_profiles_tag);
    QVX_Timer_Profiles& out = u->state.timer_profiles;
    out.profiles = static_cast<QVX_Timer_Profile*>(orvo_calloc(2, sizeof(QVX_Timer_Profile)));
    out.profiles_count = 2;
    for(int i = 0; i < 2; i++) {
        copy_text(out.profiles[i].name, names[i]);
        out.profiles[i].has_json = true;
        set_json_from_text(&out.profiles[i].json, kivo_timer_profile_serialize(&profiles[i]));
    }
    return u;
}

QVX_State_StateUpdate* collect_audio(float volume) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_audio_volume_tag);
    const float percent = volume * 100.0f;
    u->state.audio_volume.volume = percent > 0 ? static_cast<uint32_t>(lroundf(percent)) : 0;
    return u;
}

QVX_State_StateUpdate* collect_wifi_info(const WifiInfo* info) {
    static const QVX_State_WifiSecurity kSecurity[] = {
        QVX_State_WifiSecurity_OPEN,      QVX_State_WifiSecurity_WPA,      QVX_State_WifiSecurity_WPA2,
        QVX_State_WifiSecurity_WEP,       QVX_State_WifiSecurity_WPA_WPA2, QVX_State_WifiSecurity_WPA3,
        QVX_State_WifiSecurity_WPA2_WPA3, QVX_State_WifiSecurity_UNKNOWN};
    static const QVX_State_WifiConnectionStatus kStatus[] = {
        QVX_State_WifiConnectionStatus_CONNECTED, QVX_State_WifiConnectionStatus_CONNECTING,
        QVX_State_WifiConnectionStatus_DISCONNECTING, QVX_State_WifiConnectionStatus_RECONNECTING};
    orvo_check(info->state < WifiStateMax);
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_wifi_tag);
    QVX_State_Wifi& w = u->state.wifi;
    if(info->state == WifiStateUnknown) {
        w.which_wifi_state = QVX_State_Wifi_unknown_tag;
        return u;
    }
    if(info->state == WifiStateDisconnected) {
        w.which_wifi_state = QVX_State_Wifi_inactive_tag;
        return u;
    }
    w.which_wifi_state = QVX_State_Wifi_active_tag;
    QVX_State_WifiStateActive& a = w.wifi_state.active;
    a.status = kStatus[info->state - WifiStateConnected];
    const size_t ssid_length = utf8_cut_length(info->ssid, strnlen(info->ssid, sizeof(info->ssid)), sizeof(a.ssid) - 1);
    memcpy(a.ssid, info->ssid, ssid_length);
    a.ssid[ssid_length] = '\0';
    wifi_format_bssid(info->bssid, a.bssid, sizeof(a.bssid));
    a.channel = info->channel;
    a.rssi = info->rssi;
    a.security =
        info->security_mode < WifiSecurityModeMax ? kSecurity[info->security_mode] : QVX_State_WifiSecurity_UNKNOWN;
    const WifiIpConfig& ip = info->ip_config;
    if(ip.type == WifiIpTypeV4) {
        QVX_State_IpAddress& e = w.ip_addresses[w.ip_addresses_count++];
        e.protocol = QVX_State_IpProtocol_IPV4;
        e.method = ip.mgmt == WifiIpManagementStatic ? QVX_State_IpConfigurationMethod_STATIC
                                                     : QVX_State_IpConfigurationMethod_DHCP;
        format_ipv4(e.address, ip.ip4.address);
        format_ipv4(e.gateway, ip.ip4.gateway);
        format_ipv4(e.netmask, ip.ip4.mask);
    }
    return u;
}

QVX_State_StateUpdate* collect_update_state(const UpdaterUpdateState* state) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_update_state_tag);
    QVX_Update_UpdateState& out = u->state.update_state;
    out.event = state->event < UpdaterUpdateEventsCount ? static_cast<QVX_Update_UpdateEvent>(state->event)
                                                        : QVX_Update_UpdateEvent_EVENT_NONE;
    out.action = state->action < UpdaterUpdateActionsCount ? static_cast<QVX_Update_UpdateAction>(state->action)
                                                           : QVX_Update_UpdateAction_ACTION_NONE;
    const UpdaterStatus s = state->status;
    if(s <= UpdaterStatusInstallationPrepareManifestInvalid) {
        out.status = static_cast<QVX_Update_UpdateStatus>(s);
    } else if(s > UpdaterStatusInstallationPrepareSecurityMismatch && s < UpdaterStatusesCount) {
        out.status = static_cast<QVX_Update_UpdateStatus>(s - 1);
    } else {
        out.status = QVX_Update_UpdateStatus_UNKNOWN_FAILURE;
    }
    return u;
}

QVX_State_StateUpdate* collect_update_check(const UpdaterCheckState* state, const char* available_version) {
    static const QVX_Update_CheckEvent kEvents[] = {QVX_Update_CheckEvent_START, QVX_Update_CheckEvent_STOP,
                                                    QVX_Update_CheckEvent_NONE};
    static const QVX_Update_CheckError kReasons[] = {QVX_Update_CheckError_NOT_AVAILABLE, QVX_Update_CheckError_FAILURE,
                                                     QVX_Update_CheckError_IDLE};
    orvo_check(state->result <= UpdaterCheckResultNone);
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_update_check_tag);
    QVX_Update_CheckState& c = u->state.update_check;
    c.event = state->event <= UpdaterCheckEventNone ? kEvents[state->event] : QVX_Update_CheckEvent_NONE;
    if(state->result == UpdaterCheckResultAvailable) {
        c.which_status = QVX_Update_CheckState_available_tag;
        copy_text(c.status.available.version, available_version);
    } else {
        c.which_status = QVX_Update_CheckState_unavailable_tag;
        c.status.unavailable.reason = kReasons[state->result - UpdaterCheckResultNotAvailable];
    }
    return u;
}

QVX_State_StateUpdate* collect_autoupdate(const UpdaterSettings* settings) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_auto_update_state_tag);
    QVX_Update_AutoUpdateState& a = u->state.auto_update_state;
    a.enabled = settings->autoupdate_enabled;
    a.has_interval = true;
    a.interval.start = static_cast<uint32_t>(settings->autoupdate_interval_start);
    a.interval.end = static_cast<uint32_t>(settings->autoupdate_interval_end);
    return u;
}

QVX_State_StateUpdate* collect_time_settings(const utz_zone_t* zone, const DateTime* utc_now) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_timezone_tag);
    QVX_State_Timezone& tz = u->state.timezone;
    copy_text(tz.name, zone->name);
    TzutilTzInfo info;
    if(zone->name && tzutil_get_info_by_name(zone->name, utc_now, &info)) {
        // The offset and the abbreviation of the same moment, so summer time sends the summer offset
        // with the summer abbreviation.
        tz.offset = info.offset.hours * 60 + info.offset.minutes;
        tzutil_get_abbr(&info, tz.abbr, sizeof(tz.abbr));
    } else {
        tz.offset = zone->offset.hours * 60 + zone->offset.minutes;
    }
    return u;
}

void time_zone_watch_note(TimeZoneWatch* watch, const QVX_State_StateUpdate* update) {
    if(update && update->which_state == QVX_State_StateUpdate_timezone_tag) {
        watch->published_offset.store(update->state.timezone.offset);
    }
}

QVX_State_StateUpdate* time_zone_watch_check(TimeZoneWatch* watch, const utz_zone_t* zone, const DateTime* utc_now) {
    QVX_State_StateUpdate* u = collect_time_settings(zone, utc_now);
    int32_t published = watch->published_offset.load();
    // Only a change from what was published: a settings change that raced this check wins
    if(published == INT32_MIN || published == u->state.timezone.offset ||
       !watch->published_offset.compare_exchange_strong(published, u->state.timezone.offset)) {
        state_publisher_free_state_update(u);
        return nullptr;
    }
    return u;
}

QVX_State_StateUpdate* collect_matter(const MatterCommissionedFabrics* fabrics) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_matter_tag);
    QVX_State_Matter& m = u->state.matter;
    m.fabric_count = fabrics->count;
    if(fabrics->last_status_at != 0) {
        m.has_state = true;
        m.state.status = static_cast<QVX_State_MatterCommissioningStatus>(fabrics->last_status);
        m.state.timestamp = fabrics->last_status_at;
    }
    return u;
}

QVX_State_StateUpdate* collect_ble(const BleState* state) {
    QVX_State_StateUpdate* u = new_update(QVX_State_StateUpdate_ble_tag);
    QVX_State_Ble_Ble& b = u->state.ble;
    b.status = static_cast<QVX_State_Ble_ServiceStatus>(state->status);
    if(state->status == BleServiceStatusConnected) {
        b.has_remote_address = true;
        const auto* address = reinterpret_cast<const char*>(state->remote_device_address);
        const size_t n = std::min(strnlen(address, sizeof(state->remote_device_address)), sizeof(b.remote_address) - 1);
        memcpy(b.remote_address, address, n);
        b.remote_address[n] = '\0';
    }
    return u;
}
